// The registered catalogue: category order, type order and counts, unique keys, custom types,
// spot checks of entries, default creation arguments, label lists and the stored listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "catalogue/categories.h"
#include "catalogue/creation.h"
#include "catalogue/listing.h"
#include "catalogue/registration.h"
#include "modular/type_repository.h"
#include "modules/midi_io/audio_ports.h"
#include "platform/numbers.h"

namespace {
// Reads only the types a category holds directly, in index order, and does not go down into its
// subcategories. That is why the table of keys below has an empty list for In/Out, whose types sit
// one level lower.
std::vector<std::string> keys_of(const ZUBCategoryUse& category) {
  std::vector<std::string> keys;
  for (uint32_t i = 0; i < category.moduleTypeCount(); ++i)
    keys.push_back(category.moduleTypeAt(i)->key());
  return keys;
}

// Turns the literals into std::string, so that comparing two lists compares their text and not the
// addresses of the literals.
std::vector<std::string> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

// The creation arguments a script gets when it gives none: the defaults from the third constant.
std::string default_arguments(const ZUBModuleTypeUse& type) {
  std::string text;
  // Starts at index 2, so a type with two constants or fewer yields an empty string; sequencer_sg
  // and multi_mode are expected to do so.
  for (uint32_t i = 2; i < type.constantCount(); ++i) {
    const ZUBParameter& c = *type.constantAt(i);
    // Integers and floats are written differently: number_text gives the short form the expected
    // strings use ("0.1"), where std::to_string would give "0.100000". A space follows each value,
    // the last one included, so the expected strings end in a space.
    text += (c.isFloat() ? number_text(c.floatDefault()) : std::to_string(c.intDefault())) + " ";
  }
  return text;
}

// GoogleTest builds a new fixture object for each test, so each one starts from a repository
// holding exactly the built-in types, and a custom type registered in one test is not seen by the
// next.
class Catalogue : public ::testing::Test {
protected:
  void SetUp() override { register_all_module_types(repository); }
  // Returns a reference, so the key has to be one the repository holds. The expectation is there
  // to put the key into the failure message.
  const ZUBModuleTypeUse& type(const char* key) {
    const ZUBModuleTypeUse* found = repository.findModuleType(key);
    EXPECT_NE(found, nullptr) << key;
    return *found;
  }
  // The name has to exist, as the result is dereferenced at once. "MIDI" names both a category and
  // a subcategory of In/Out; the tests below expect the category here.
  const ZUBCategoryUse& category(const char* name) { return *repository.findCategory(name); }
  CTypeRepository repository;
};

// The position is part of the contract, not just the set of names: the custom types test further
// down relies on these twelve filling indices 0 to 11.
TEST_F(Catalogue, CategoriesComeInTheFixedOrder) {
  std::vector<std::string> found;
  for (uint32_t i = 0; i < repository.categoryCount(); ++i)
    found.push_back(repository.categoryAt(i)->name());
  EXPECT_EQ(found, names({"Default", "Generators", "Resonators", "Filters", "Envelopes", "Effects",
                          "In/Out", "Logic", "Sequencers", "Mixers", "Routing", "MIDI"}));
}

TEST_F(Catalogue, EachCategoryListsItsTypesInOrder) {
  // The order within each list matters, since the vectors are compared element by element. A type
  // added or moved in the registration has to be added or moved at the same place here.
  const std::pair<const char*, std::vector<std::string>> tables[] = {
      {"Default", names({"mover", "mult", "audio_send"})},
      {"Generators",
       names({"constant", "lfo", "sync_lfo", "vn_vco", "mv_stereo_lfo", "plectre", "noise_mallet",
              "mallet", "noise_damper", "vco", "tone_wheel", "vcs", "brass", "noise",
              "flute_resonator", "organ", "mv_mallet", "zub_mallet"})},
      {"Resonators", names({"tube", "tube4", "spring_reverb", "multi_mode", "fork", "string",
                            "beam", "marimba", "membrane", "plate", "bowed_multi_mode",
                            "bowed_string", "bowed_beam", "bowed_marimba", "bowed_membrane",
                            "bowed_plate", "mv_resonator", "mv_reso_ks", "zub_resonator"})},
      {"Filters", names({"vlowpass2", "vhighpass2", "vlowpass4", "vn_multimode_filter", "bandpass2",
                         "lowpass1", "lowpass2", "sbandpass2", "highpass1", "vbandpass2", "comb"})},
      {"Envelopes",
       names({"volume", "slider", "knob", "vn_amp", "lin_gain", "gain", "gain2", "gain3", "gain4",
              "adsr", "vn_vadsr", "vadsr", "adar", "vadar", "rms", "pr", "portamento", "vca"})},
      {"In/Out", {}},
      {"Logic", names({"not", "and", "nand", "or", "nor", "xor", "less", "toggle"})},
      {"Sequencers", names({"sequencer_dg_s", "sequencer_dg", "sequencer_sg_s", "sequencer_sg",
                            "sequencer_cv_s", "sequencer_cv", "sequencer"})},
      {"Mixers", names({"plus", "mix2", "mix3", "mix4", "mix5", "polymixer"})},
      {"Routing",
       names({"selector2", "selector3", "selector4", "on_off", "on_off2", "on_off3", "on_off4"})},
      {"MIDI",
       names({"midi_input", "drevik_string_mapper", "drevik_midi_to_cv", "drevik_chord_detector",
              "drevik_strummer", "midi_merger", "drevik_keyswitch"})},
  };
  for (const auto& [name, keys] : tables) EXPECT_EQ(keys_of(category(name)), keys) << name;
  // Effects is missing from the table and is held to its number of types only, so a renamed or
  // reordered effect does not fail this test.
  EXPECT_EQ(category("Effects").moduleTypeCount(), 48u);
  EXPECT_EQ(category("MIDI").subcategoryCount(), 0u);
}

TEST_F(Catalogue, InOutHoldsSixSubcategories) {
  const ZUBCategoryUse& inOut = category("In/Out");
  // Name and number of types of each subcategory, in index order. Only the first one, MIDI, has
  // its keys checked as well.
  const std::pair<const char*, uint32_t> expected[] = {
      {"MIDI", 11}, {"Inputs", 2}, {"Outputs", 3}, {"Sync", 2}, {"Inlets", 12}, {"Outlets", 12}};
  // ASSERT ends the test on a wrong count, before the loop can index a subcategory that does not
  // exist.
  ASSERT_EQ(inOut.subcategoryCount(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_STREQ(inOut.subcategoryAt(i)->name(), expected[i].first);
    EXPECT_EQ(inOut.subcategoryAt(i)->moduleTypeCount(), expected[i].second);
  }
  EXPECT_EQ(keys_of(*inOut.subcategoryAt(0)),
            names({"polyvkey", "polykey", "vn_polyvkey", "itpolyvkey", "keyboard", "vkeyboard",
                   "damper", "mod_wheel", "breath_ctrl", "pitch_wheel", "after_touch"}));
}

TEST_F(Catalogue, InletsAndOutletsAreFormattedFromTheirCount) {
  // The number in the title is padded to two places, so "Inlet  1" has two spaces and "Inlet 10"
  // one. The short title keeps the number unpadded.
  EXPECT_STREQ(type("inlet_1").title(), "Inlet  1");
  EXPECT_STREQ(type("inlet_10").title(), "Inlet 10");
  EXPECT_STREQ(type("inlet_1").shortTitle(), "inlet_1");
  const ZUBModuleTypeUse& inlet = type("inlet_12");
  // Has to hold before output 11 is read below, hence ASSERT.
  ASSERT_EQ(inlet.outputCount(), 12u);
  // Port names count from 1 while indices count from 0: index 0 is "#1" and index 11 is "#12".
  EXPECT_STREQ(inlet.outputName(0), "inlet #1");
  EXPECT_STREQ(inlet.outputName(11), "inlet #12");
  EXPECT_EQ(inlet.inputCount() + inlet.constantCount() + inlet.messageCount(), 0u);
  EXPECT_TRUE(inlet.isInlet());
  const ZUBModuleTypeUse& outlet = type("outlet_3");
  EXPECT_EQ(outlet.inputCount(), 3u);
  EXPECT_EQ(outlet.outputCount(), 0u);
  EXPECT_STREQ(outlet.inputName(2), "outlet #3");
  EXPECT_TRUE(outlet.isOutlet());
  // The help text takes the singular for one port and the plural for more, so both forms are
  // looked for.
  EXPECT_NE(std::string(type("inlet_1").help()).find("1 input for"), std::string::npos);
  EXPECT_NE(std::string(type("inlet_3").help()).find("3 inputs for"), std::string::npos);
}

TEST_F(Catalogue, FlagsAreSetOnExactlyTheListedTypes) {
  // Pointers to the member functions let one loop run the same check for each flag.
  const std::pair<bool (ZUBModuleTypeUse::*)() const, std::vector<std::string>> flags[] = {
      {&ZUBModuleTypeUse::isVoiceSource,
       names({"polyvkey", "polykey", "vn_polyvkey", "itpolyvkey"})},
      {&ZUBModuleTypeUse::isVoiceMixer, names({"polymixer"})},
      {&ZUBModuleTypeUse::isAudioInput, names({"audio_in", "stereo_audio_in"})},
      {&ZUBModuleTypeUse::isAudioOutput, names({"audio_out", "stereo_audio_out"})},
      {&ZUBModuleTypeUse::hasVariablePorts,
       names({"noise_damper", "multi_mode", "fork", "bowed_multi_mode", "plus"})},
  };
  for (const auto& [flag, keys] : flags) {
    std::vector<std::string> found;
    // Goes through the whole repository and not just the listed keys, so a flag set on a type
    // outside its list fails as well as one missing from a listed type.
    for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i)
      if ((repository.moduleTypeAt(i)->*flag)()) found.push_back(repository.moduleTypeAt(i)->key());
    // Both sides are sorted because only membership counts here, not registration order. The list
    // in the table is const, so a copy is sorted.
    std::vector<std::string> sortedKeys = keys;
    std::sort(found.begin(), found.end());
    std::sort(sortedKeys.begin(), sortedKeys.end());
    EXPECT_EQ(found, sortedKeys);
  }
}

TEST_F(Catalogue, DefaultCreationArgumentsFollowTheConstants) {
  // Each string holds the defaults from the third constant on, with the trailing space that
  // default_arguments leaves. For adsr, the constants at indices 2 to 5 give 0.1, 0.1, 1 and 0.1,
  // hence "0.1 0.1 1 0.1 ".
  const std::pair<const char*, const char*> cases[] = {
      {"plectre", "500 1 "},
      {"constant", "1 "},
      {"zub_mallet", ""},
      {"adsr", "0.1 0.1 1 0.1 "},
      {"volume", "0 "},
      {"gain2", "0 "},
      {"string", "1 261.62 10 0 11 0.2 0.2 "},
      {"tube4", "0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5 1 "},
      {"sequencer_sg", ""},
      {"multi_mode", ""},
      {"polyvkey", "1 0 2 "},
      {"damper", "0 "},
      {"lowpass2", "500 1 "},
      {"mix4", "4 "},
      {"selector3", "3 "},
  };
  for (auto [key, arguments] : cases) EXPECT_EQ(default_arguments(type(key)), arguments) << key;
}

TEST_F(Catalogue, SpotChecksOfEntries) {
  const ZUBModuleTypeUse& mover = type("mover");
  ASSERT_EQ(mover.constantCount(), 3u);
  EXPECT_STREQ(mover.constantAt(1)->name(), "Resonance Freq");
  EXPECT_TRUE(mover.constantAt(1)->isFloat() && mover.constantAt(2)->isFloat());
  // The f suffix matters: the limit is a float, and 0.001 as a double is a slightly different
  // number that would not compare equal.
  EXPECT_EQ(mover.constantAt(2)->floatMinimum(), 0.001f);

  const ZUBModuleTypeUse& send = type("audio_send");
  // A null title or help is distinct from an empty one, which the module plus has further down.
  // EXPECT_STREQ also tells the two apart, so neither may be swapped for the other.
  EXPECT_EQ(send.title(), nullptr);
  EXPECT_EQ(send.help(), nullptr);
  EXPECT_EQ(send.constantCount(), 0u);
  EXPECT_EQ(send.messageCount(), 1u);

  const ZUBModuleTypeUse& toCv = type("drevik_midi_to_cv");
  ASSERT_EQ(toCv.outputCount(), 42u);
  // The names fit seven outputs for each of six channels, 42 in all: index 7 is the first of
  // channel 2, and index 41 = 5 * 7 + 6 is the last of channel 6.
  EXPECT_STREQ(toCv.outputName(7), "Channel 2 Palm Mute");
  EXPECT_STREQ(toCv.outputName(41), "Channel 6 Velocity");
  EXPECT_EQ(toCv.messageCount(), 0u);
  EXPECT_EQ(type("midi_input").constantAt(2)->intDefault(), 1);

  const ZUBModuleTypeUse& damper = type("damper");
  // Three constants mean that only the last, the MIDI channel, becomes a default creation
  // argument, which is the "0 " expected for damper above.
  ASSERT_EQ(damper.constantCount(), 3u);
  EXPECT_STREQ(damper.constantAt(1)->name(), "New MIDI Channel Handling");
  EXPECT_STREQ(damper.constantAt(2)->name(), "MIDI Channel");

  const ZUBModuleTypeUse& plus = type("plus");
  EXPECT_STREQ(plus.title(), "");
  EXPECT_STREQ(plus.help(), "");
  EXPECT_EQ(plus.constantAt(2)->intMaximum(), 32);
  EXPECT_STREQ(type("on_off4").inputName(3), "Input Signal");

  // A message's id is not its index: the ids skip 4, so the message at index 3 has id 5. Code that
  // addresses messages by id must not count positions.
  std::vector<int32_t> combIds;
  for (uint32_t i = 0; i < type("comb").messageCount(); ++i)
    combIds.push_back(type("comb").messageAt(i)->id());
  EXPECT_EQ(combIds, (std::vector<int32_t>{1, 2, 3, 5, 6, 7}));
  // Similar filters have different limits at the same constant index, so an entry can't be copied
  // from one to another without checking its range.
  EXPECT_EQ(type("vlowpass2").constantAt(3)->floatMinimum(), 0.001f);
  EXPECT_EQ(type("sbandpass2").constantAt(3)->floatMinimum(), 0.01f);
  EXPECT_EQ(type("lowpass2").constantAt(3)->floatMaximum(), 20.0f);
  EXPECT_EQ(type("sbandpass2").messageCount(), 0u);

  // Constants 3 and 5 both default to 0.5, yet their minimums differ, 0.1 against 0.01. The
  // repeated pairs of this type are therefore not identical.
  EXPECT_EQ(type("tube4").constantAt(3)->floatMinimum(), 0.1f);
  EXPECT_EQ(type("tube4").constantAt(5)->floatMinimum(), 0.01f);
  // The two names differ only in the capital of "Of", as the two sequencer input names below do in
  // that of "Signal". EXPECT_STREQ is case-sensitive, so making the spelling uniform fails here.
  EXPECT_STREQ(type("beam").constantAt(5)->name(), "Number Of Modes");
  EXPECT_STREQ(type("bowed_beam").constantAt(5)->name(), "Number of Modes");
  EXPECT_EQ(type("fork").inputCount(), 5u);
  EXPECT_EQ(type("brass").messageCount(), 44u);
  EXPECT_EQ(type("vn_amp").messageCount(), 14u);
  // Index 13 is the last of the 14 messages counted just above.
  EXPECT_STREQ(type("vn_amp").messageAt(13)->help(),
               "Invert the modulation from the LFO on the balance");
  EXPECT_STREQ(type("sequencer_cv").inputName(1), "Start / Stop signal");
  EXPECT_STREQ(type("sequencer").inputName(1), "Start / Stop Signal");
  EXPECT_STREQ(type("constant").constantAt(0)->name(), "Number of Const");
}

TEST_F(Catalogue, QuotedHelpTextsAreKeptExactly) {
  // Compared character for character, so wording, double spaces and the space after the closing
  // brace all count. Each doubled backslash is a single one in the text itself.
  const std::pair<const char*, const char*> texts[] = {
      {"vn_amp", "{{\\b Grottel Amp} \\par TO DO \\par} "},
      {"vn_vco", "{{\\b Brennix VCO} \\par For Brennix. \\par} "},
      {"on_off", "{{\\b On/Off} \\par This module switch on or off its input (without click). "
                 "\\par} "},
      {"noise", "{{\\b Noise} \\par This module generates white noise.\\par} "},
      {"noise_damper", "{{\\b Noise Damper} \\par TODO. \\par} "},
      {"fork", "{{\\b Fork}  \\par Saffrel only...\\par} "},
      {"mover", "???"},
      {"mult", ""},
      {"sequencer_sg",
       "{{\\b Single Gate Sequencer} \\par This module is a 16-step gate sequencer which means "
       "that it plays \\par sequences or patterns of 16 steps in loop and can output one gate "
       "\\par signal on each step. \\par \\par This module has three inputs and four outputs. "
       "\\par \\par The first input is a clock signal that can come from a {\\i Sync Lfo} \\par "
       "or from the first input of any other sequencer. The second input \\par is a signal that "
       "will start playing the sequence when it goes from \\par 0 volt to 1 volt and that will "
       "stop it when it goes from 1 volt to \\par 0 volt. It can come from the second output of "
       "another sequencer or \\par from the gate output of a keyboard. The third input is a "
       "signal that \\par will make the sequencer start from the beginning when it goes from "
       "\\par 0 volt to 1 volt. It can come from the gate output of a keyboard, \\par from the "
       "reset output of a {\\i Sync Lfo} or from the third output of \\par another sequencer. "
       "\\par \\par The first three outputs can be connected to the first three inputs \\par of "
       "another sequencer so that they are synced. The last output \\par is a gate signal that "
       "can be used to trigger other modules. \\par} "},
  };
  for (auto [key, help] : texts) EXPECT_STREQ(type(key).help(), help) << key;
}

TEST_F(Catalogue, HelpTextsAreRtfGroups) {
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const ZUBModuleTypeUse& t = *repository.moduleTypeAt(i);
    // The effects are left out of this check altogether.
    if (std::string(t.category()->name()) == "Effects") continue;
    // A std::string must not be built from a null pointer, and audio_send has no help, so null
    // becomes an empty text.
    std::string help = t.help() ? t.help() : "";
    if (help.size() < 4) continue;
    // rfind with position 0 can match only at the start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(help.rfind("{{\\b ", 0), 0u) << t.key();
  }
}
}  // namespace

namespace {
// An arbitrary address that these tests only compare and do not dereference. Getting it back shows
// that the pointer came from extra_creator.
ModuleRecord* const kRecord = reinterpret_cast<ModuleRecord*>(0x2000);
ModuleRecord* extra_creator(const char*) { return kRecord; }
// Stands for a creator that fails: it returns null whatever its arguments are.
ModuleRecord* refusing_creator(const char*) { return nullptr; }

TEST_F(Catalogue, CustomTypesComeLastAndNeverReplaceAType) {
  // The key is already taken, so the call returns null and leaves the existing entry as it was.
  // The custom category exists afterwards all the same, which makes the count 13.
  EXPECT_EQ(register_custom_module_type(repository, "stereo_audio_out", extra_creator), nullptr);
  ASSERT_NE(repository.findCategory("Lua Synth Custom Modules"), nullptr);
  EXPECT_EQ(repository.categoryCount(), 13u);
  const ZUBModuleTypeUse& out = type("stereo_audio_out");
  EXPECT_STREQ(out.title(), "Stereo Audio Out");
  EXPECT_EQ(out.creator(), &create_stereo_audio_out);  // its own creator, not the custom one

  ZUBModuleTypeFill* added = register_custom_module_type(repository, "lua_module", extra_creator);
  ASSERT_NE(added, nullptr);
  const ZUBModuleTypeUse& custom = type("lua_module");
  // A custom type is given only a key and a creator: the key serves as both titles, the help is a
  // fixed text, and there are no ports or constants.
  EXPECT_STREQ(custom.title(), "lua_module");
  EXPECT_STREQ(custom.shortTitle(), "lua_module");
  EXPECT_STREQ(custom.help(), "Extra module");
  EXPECT_EQ(custom.inputCount() + custom.outputCount() + custom.constantCount(), 0u);
  // The creator's pointer comes back from create unchanged.
  EXPECT_EQ(custom.create("44100 1024  m"), kRecord);
  EXPECT_STREQ(repository.categoryAt(12)->name(), "Lua Synth Custom Modules");
  // A custom type's key is protected just as a built-in one is: the second registration is
  // refused.
  EXPECT_EQ(register_custom_module_type(repository, "lua_module", extra_creator), nullptr);
}

TEST(CatalogueKeys, AnEarlierRegistrationWinsAndARerunAddsNothing) {
  // Uses its own repository rather than the fixture's, because the two early types have to be in
  // place before the built-in ones are registered.
  CTypeRepository repository;
  repository.category("Earlier")->addModuleType("mallet");
  // Asking for the same category again returns the one already made: the final count of 13 is the
  // twelve fixed categories plus this one.
  repository.category("Earlier")->addModuleType("sequencer");
  register_all_module_types(repository);
  // One fewer than the 18 listed for Generators, as mallet stays in the earlier category. In the
  // same way Sequencers has 6 of its 7.
  EXPECT_EQ(repository.findCategory("Generators")->moduleTypeCount(), 17u);
  EXPECT_EQ(repository.findCategory("Sequencers")->moduleTypeCount(), 6u);
  // The early entry is left bare: registration does not fill in a title for a type it did not add.
  EXPECT_EQ(repository.findModuleType("mallet")->title(), nullptr);
  uint32_t count = repository.moduleTypeCount();

  register_all_module_types(repository);
  EXPECT_EQ(repository.moduleTypeCount(), count);
  EXPECT_EQ(repository.findCategory("Generators")->moduleTypeCount(), 17u);
  // The rerun must not append to existing types either; otherwise the messages of adsr would be
  // there twice.
  EXPECT_EQ(repository.findModuleType("adsr")->messageCount(), 5u);
  EXPECT_EQ(repository.categoryCount(), 13u);
}

TEST_F(Catalogue, CreationByKeyNamesTheTypeThatFails) {
  std::string error;
  EXPECT_EQ(create_registered_module(repository, "no_such_type", "44100 1024  m", error), nullptr);
  EXPECT_EQ(error, "Unknown module type: no_such_type");
  // Unlike the key before it, this one is known, but no module comes of these arguments. The
  // message has to name the type, and the earlier text does not contain "divider", so finding it
  // shows that the error was replaced.
  EXPECT_EQ(create_registered_module(repository, "divider", "1024 0  d", error), nullptr);
  EXPECT_NE(error.find("divider"), std::string::npos);
  EXPECT_NE(error.find("not built"), std::string::npos);
  // These types are in the catalogue, yet their own create returns null for these arguments. Being
  // registered does not mean that a module can be made.
  for (const char* key : {"mover", "inlet_1", "outlet_1", "pr", "audio_send"}) {
    EXPECT_EQ(type(key).create("44100 1024  m"), nullptr) << key;
  }

  // A creator that returns null is reported as an error naming the key, so the caller learns which
  // type failed.
  register_custom_module_type(repository, "refuses", refusing_creator);
  EXPECT_EQ(create_registered_module(repository, "refuses", "x", error), nullptr);
  EXPECT_NE(error.find("refuses"), std::string::npos);
  register_custom_module_type(repository, "makes", extra_creator);
  EXPECT_EQ(create_registered_module(repository, "makes", "44100 1024  m", error), kRecord);
}
}  // namespace
