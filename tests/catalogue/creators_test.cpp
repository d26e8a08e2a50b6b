// Types whose modules exist are created through the catalogue; the class-module creator table
// gathers every library's rows.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "catalogue/categories.h"
#include "catalogue/creator_table.h"
#include "catalogue/creation.h"
#include "modular/module_record.h"
#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "platform/numbers.h"
#include "tests/support/creation_text.h"

// Creates three types through the repository from a creation text written out by hand, then checks
// three things against one row: the name and key stored in the record, the record's own counts,
// and the input count the repository holds for the type.
TEST(CatalogueCreators, BuiltModulesAreCreatedByKey) {
  // Each test that goes through the repository fills a fresh one, so no test relies on types
  // another has registered. Registration has to come first, since both creation and findModuleType
  // look the key up in this repository.
  CTypeRepository repository;
  register_all_module_types(repository);
  const struct {
    const char* key;
    int inputs, outputs;
  } built[] = {{"zub_mallet", 4, 1}, {"mv_mallet", 4, 1}, {"zub_resonator", 10, 2}};
  for (const auto& row : built) {
    // Declared inside the loop so that a failure prints the message of its own row, never one left
    // by an earlier key.
    std::string error;
    // The last word of the text is the instance's name: "48000 1024 voice" has to come back as a
    // record named "voice".
    ModuleRecord* record =
        create_registered_module(repository, row.key, "48000 1024 voice", error);
    // An ASSERT, as the lines below read through the pointer. It ends the whole test at the first
    // key that cannot be created, while a wrong count, checked with EXPECT, lets the remaining
    // rows run.
    ASSERT_NE(record, nullptr) << row.key << ": " << error;
    EXPECT_STREQ(record->type_key, row.key);
    EXPECT_STREQ(record->name, "voice");
    EXPECT_EQ(record->input_count, row.inputs) << row.key;
    EXPECT_EQ(record->output_count, row.outputs) << row.key;
    // The input count is held twice, by the registered type and by the created record, and both
    // are compared with the same number. A module that gains an input needs both changed, along
    // with its row here. Outputs are compared on the record alone.
    EXPECT_EQ(static_cast<int>(repository.findModuleType(row.key)->inputCount()), row.inputs);
    // The test owns the record and releases it before the next row. The only exit above is the
    // null check, so no created record is left behind.
    module_free(record);
  }
}

// Here the creation text comes from the type itself, so a row passes only if the defaults a type
// is registered with are a text its own creator accepts. That covers a changed parameter list as
// well as a changed creator.
TEST(CatalogueCreators, ModulesAreCreatedByKeyFromTheirDefaultCreationTexts) {
  CTypeRepository repository;
  register_all_module_types(repository);
  const struct {
    const char* key;
    // Differs from key where several keys share one module type. The counts still belong to the
    // key: mix3 and mix5 both store "plus" but have 3 and 5 inputs.
    const char* typeKey;  // what the record stores
    int inputs, outputs;
  } built[] = {{"polykey", "polykey", 0, 6},
               {"polyvkey", "polyvkey", 0, 6},
               {"itpolyvkey", "itpolyvkey", 0, 6},
               {"vn_polyvkey", "vn_polyvkey", 1, 6},
               {"keyboard", "keyboard", 0, 2},
               {"vkeyboard", "vkeyboard", 0, 3},
               {"mod_wheel", "mod_wheel", 0, 1},
               {"breath_ctrl", "mod_wheel", 0, 1},
               {"after_touch", "mod_wheel", 0, 1},
               {"pitch_wheel", "mod_wheel", 0, 1},
               {"damper", "damper", 0, 1},
               {"portamento", "portamento", 3, 1},
               {"audio_in", "audio_in", 0, 1},
               {"stereo_audio_in", "stereo_audio_in", 0, 2},
               {"audio_out", "audio_send", 1, 0},
               {"stereo_audio_out", "stereo_audio_out", 2, 0},
               {"constant", "constant", 0, 1},
               {"level", "level", 1, 0},
               {"vca", "vca", 2, 1},
               {"rms", "rms", 1, 1},
               {"gain", "gain", 1, 1},
               {"gain2", "gain2", 2, 2},
               {"gain3", "gain3", 3, 3},
               {"gain4", "gain4", 4, 4},
               {"adsr", "adsr", 1, 1},
               {"adar", "adar", 1, 1},
               {"plus", "plus", 2, 1},
               {"mix2", "plus", 2, 1},
               {"mix3", "plus", 3, 1},
               {"mix4", "plus", 4, 1},
               {"mix5", "plus", 5, 1},
               {"polymixer", "plus", 2, 1},
               {"volume", "volume", 1, 1},
               {"slider", "volume", 1, 1},
               {"knob", "knob", 1, 1},
               {"lin_gain", "lin_gain", 1, 1},
               {"panpot", "panpot", 2, 2},
               {"on_off", "on_off", 1, 1},
               {"on_off2", "on_off2", 2, 2},
               {"on_off3", "on_off3", 3, 3},
               {"on_off4", "on_off4", 4, 4},
               {"vadsr", "vadsr", 5, 1},
               {"vadar", "vadar", 3, 1},
               {"vn_vadsr", "vn_vadsr", 2, 1},
               {"vn_amp", "vn_amp", 7, 2},
               {"vn_voltage_vibrato", "vn_voltage_vibrato", 2, 1},
               {"vco", "vco", 3, 1},
               {"vn_vco", "vn_vco", 4, 2},
               {"vcs", "vcs", 2, 1},
               {"string", "multi_mode", 3, 1},
               {"beam", "multi_mode", 3, 1},
               {"marimba", "multi_mode", 3, 1},
               {"membrane", "multi_mode", 3, 1},
               {"plate", "multi_mode", 3, 1},
               {"bowed_string", "bowed_multi_mode", 3, 1},
               {"bowed_beam", "bowed_multi_mode", 3, 1},
               {"bowed_marimba", "bowed_multi_mode", 3, 1},
               {"bowed_membrane", "bowed_multi_mode", 3, 1},
               {"bowed_plate", "bowed_multi_mode", 3, 1},
               {"mallet", "mallet", 4, 1},
               {"plectre", "plectre", 4, 1},
               {"noise_mallet", "noise_mallet", 3, 1},
               {"noise_damper", "noise_damper", 4, 1},
               {"fork", "fork", 3, 1},
               {"mv_resonator", "mv_resonator", 6, 2},
               {"mv_reso_ks", "mv_reso_ks", 10, 2},
               {"sequencer_cv", "sequencer_cv", 3, 5},
               {"sequencer_cv_s", "sequencer_cv_s", 3, 4},
               {"sequencer_sg", "sequencer_sg", 3, 4},
               {"sequencer_sg_s", "sequencer_sg_s", 3, 4},
               {"sequencer_dg", "sequencer_dg", 3, 5},
               {"sequencer_dg_s", "sequencer_dg_s", 3, 5},
               {"sequencer", "sequencer", 3, 7},
               {"master_recorder_trig", "start_stop_send", 3, 0},
               {"guitar_string", "guitar_string", 7, 2},
               {"electric_guitar_string", "electric_guitar_string", 8, 2},
               {"delay", "delay", 1, 1},
               {"static_delay", "static_delay", 1, 1},
               {"sync_delay", "sync_delay", 2, 1},
               {"sync_ping_pong_delay", "sync_ping_pong_delay", 3, 2},
               {"reverberator", "reverberator", 2, 2},
               {"spring_reverb", "spring_reverb", 1, 1},
               {"flanger", "flanger", 2, 1},
               {"stereo_chorus", "stereo_chorus", 3, 2},
               {"shifter", "shifter", 4, 1},
               {"vn_sync_chorus", "vn_sync_chorus", 3, 2},
               {"zub_chorus", "zub_chorus", 2, 1},
               {"zub_stereo_chorus", "zub_stereo_chorus", 2, 2},
               {"zub_flanger", "zub_flanger", 2, 1},
               {"phaser", "phaser", 2, 1},
               {"tremolo", "tremolo", 1, 2},
               {"auto_wah", "auto_wah", 1, 1},
               {"wah", "wah", 3, 1},
               {"lowpass1", "lowpass1", 1, 1},
               {"highpass1", "highpass1", 1, 1},
               {"lowpass2", "lowpass2", 1, 1},
               {"bandpass2", "bandpass2", 1, 1},
               {"sbandpass2", "sbandpass2", 1, 1},
               {"vlowpass2", "vlowpass2", 3, 1},
               {"vhighpass2", "vhighpass2", 3, 1},
               {"vlowpass4", "vlowpass4", 3, 1},
               {"vbandpass2", "vbandpass2", 3, 1},
               {"comb", "comb", 3, 1},
               {"vn_multimode_filter", "vn_multimode_filter", 7, 1},
               {"zub_equalizer", "zub_equalizer", 2, 1},
               {"zub_big_eq", "zub_big_eq", 1, 1},
               {"eq_3band", "eq_3band", 1, 1},
               {"compressor", "compressor", 2, 1},
               {"zub_compressor", "zub_compressor", 2, 1},
               {"zub_st_compressor", "zub_st_compressor", 4, 2},
               {"zub_limiter", "zub_limiter", 2, 2},
               {"distortion", "distortion", 1, 1}};
  for (const auto& row : built) {
    // Looked up before creation because default_creation_text takes the type by reference, so a
    // missing key must stop the test here. The type stays with the repository and is not freed.
    const ZUBModuleTypeUse* type = repository.findModuleType(row.key);
    ASSERT_NE(type, nullptr) << row.key;
    const std::string text = default_creation_text(*type, "voice");
    std::string error;
    // text is a named local, so the pointer from c_str() stays valid through the call, and the
    // same text can be printed if creation fails.
    ModuleRecord* record = create_registered_module(repository, row.key, text.c_str(), error);
    ASSERT_NE(record, nullptr) << row.key << " from \"" << text << "\": " << error;
    // Compared with typeKey, not key: "slider" must give a record that says "volume".
    EXPECT_STREQ(record->type_key, row.typeKey);
    EXPECT_STREQ(record->name, "voice") << text;
    EXPECT_EQ(record->input_count, row.inputs) << row.key;
    EXPECT_EQ(record->output_count, row.outputs) << row.key;
    // Every one of them can stand in a ticked container.
    EXPECT_NE(record->tick, nullptr) << row.key;
    module_free(record);
  }
}

// The master sync input runs in blocks only, copying the buffers its master hands it.
TEST(CatalogueCreators, MasterSyncInputIsCreatedByKey) {
  CTypeRepository repository;
  register_all_module_types(repository);
  std::string error;
  // This type has a test of its own because the loop above demands a tick function of each row,
  // whereas this one is asked for its block function.
  ModuleRecord* record =
      create_registered_module(repository, "master_sync_input", "44100 1024 sync", error);
  ASSERT_NE(record, nullptr) << error;
  // The record carries another name than the key it was created by, so code that tests type_key
  // has to look for "transport_slave".
  EXPECT_STREQ(record->type_key, "transport_slave");
  EXPECT_EQ(record->output_count, 3);
  EXPECT_NE(record->process, nullptr);
  module_free(record);
}

// Goes to the class table directly, with no repository to fill first. The rows are listed by hand,
// so a new class is covered only once it has a row here.
TEST(CatalogueCreators, ClassTableHoldsEveryBuiltClass) {
  const struct {
    const char* key;
    int inputs, outputs;
  } rows[] = {{"midi_polyphony_manager", 1, 128},
              {"mallet_noise_source", 5, 1},
              {"mallet_pitch_modulator", 5, 4},
              {"mallet_post_polyphony_mixer", 3, 2},
              {"eq_band", 1, 1},
              {"magic_eq", 1, 1},
              {"effect_eq_3", 1, 1},
              {"guitar_spring_reverb", 1, 1},
              {"kaspin_custom_lfo", 3, 1},
              {"DirectModulationMatrixModule", 0, 0},
              {"direct_delay_fade_envelope", 11, 11},
              {"dist_waveshaper_with_tone", 1, 1},
              {"kaspin_midi_modulation_source", 1, 3},
              {"stereo_volume_with_side_chain", 4, 2},
              {"kaspin_stereo_volume", 2, 2},
              {"plain_gain", 1, 1},
              {"multi_effect", 2, 2}};
  const ClassCreatorTable& table = class_creator_table();
  for (const auto& row : rows) {
    const ClassCreatorRow* found = table.find(row.key);
    // Comes before creator() is called with the same key, so a missing class fails with its name.
    ASSERT_NE(found, nullptr) << row.key;
    // These counts come from the table's row, before any module exists. The output count is
    // checked again on the created record, so row and module cannot drift apart there; the input
    // count is checked on the row only. Zero is a valid count, as DirectModulationMatrixModule has
    // neither inputs nor outputs.
    EXPECT_EQ(found->inputs, row.inputs) << row.key;
    EXPECT_EQ(found->outputs, row.outputs) << row.key;
    // creator() returns a function that takes only the text, here two words where the repository
    // tests pass three. There is no error string, so failure shows only as a null record.
    ModuleRecord* record = table.creator(row.key)("44100 x");
    ASSERT_NE(record, nullptr) << row.key;
    EXPECT_EQ(record->output_count, row.outputs);
    module_free(record);
  }
  // An unknown key must give null, which is what lets the null check in the loop detect a missing
  // class.
  EXPECT_EQ(table.find("no_such_class"), nullptr);
}
