// The module record head, its parameter list and the base parameter callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/wires.h"
#include "tests/support/graph_rig.h"
#include "tests/support/record_rig.h"
#include "tests/support/test_module.h"

namespace {

// Checks how a module record is initialised, how its parameter list is built and searched, and how
// the default callbacks set, get, save and load values. Most cases share one fixture record with
// three parameters: the numbers gain (id 1) and tone (id 2) and the text label (id 3). Calls go in
// through the record, and their effects are read back from the parameter objects, from
// module->changes, which logs change callbacks, and from the writer, which collects reports to the
// observer. Cases that reuse a log clear it first.
typedef std::vector<std::pair<int, int>> Changes;

// The writer is a member and the record is freed in the destructor's body, so the observer pointer
// stays valid until module_free has returned. The id 7 is set by hand so that answers can be
// checked for carrying it.
struct RecordFixture : ::testing::Test {
  RecordFixture() {
    record = create_test_module("44100 1024 1 1 rec");
    module = test_module(record);
    record->observer = &writer;
    record->module_id = 7;
  }
  ~RecordFixture() override { module_free(record); }

  // Starts from a zeroed message, so owns_text is 0 unless a case sets it. Only the integer kind
  // is stored through as_int; for a text message the caller must replace the value with a string
  // pointer, because the helper has written a float there.
  t_parameter_message message(int kind, int id, float value) {
    t_parameter_message m = {};
    m.kind = kind;
    m.parameter_id = id;
    if (kind == kMessageMidiInt) m.value.as_int = static_cast<int>(value);
    else m.value.as_float = value;
    return m;
  }

  ModuleRecord* record;
  TestModule* module;
  RecordingWriter writer;
};

TEST(ModuleInit, FillsTheHeadWithDefaults) {
  ModuleRecord* record = static_cast<ModuleRecord*>(std::malloc(sizeof(ModuleRecord)));
  std::memset(record, 0xab, sizeof(ModuleRecord));  // whatever the allocator left there
  // With the memory full of 0xab, a field that module_init skipped would fail its check below,
  // which zeroed memory could hide. Zero ports must give null port arrays.
  module_init(record, 0, 0);
  EXPECT_EQ(record->module_id, 0);
  // Ports, names, tree links, voice lists, observer and time-saver group.
  const void* cleared[] = {record->ports,       record->type_key,     record->name,
                           record->first_child, record->next_sibling, record->parent,
                           record->slaves,      record->detached_slaves, record->master,
                           record->observer,    record->time_saver};
  for (const void* pointer : cleared) EXPECT_EQ(pointer, nullptr);
  EXPECT_EQ(record->spare_flag, 0);
  EXPECT_EQ(record->input_count, 0);
  EXPECT_EQ(record->inputs, nullptr);
  EXPECT_EQ(record->output_count, 0);
  EXPECT_EQ(record->outputs, nullptr);
  EXPECT_EQ(record->tick, nullptr);
  EXPECT_EQ(record->process, nullptr);
  EXPECT_EQ(record->process_asleep, nullptr);
  EXPECT_EQ(record->set_parameter, module_set_parameter_default);
  EXPECT_EQ(record->free, module_free_default);
  EXPECT_EQ(record->get_parameter, module_get_parameter_default);
  EXPECT_EQ(record->save_state, module_save_state_default);
  EXPECT_EQ(record->load_state, module_load_state_default);
  EXPECT_EQ(record->save_extra_state, module_save_extra_state_default);
  EXPECT_EQ(record->load_extra_state, module_load_extra_state_default);
  EXPECT_EQ(record->start, module_start_default);
  EXPECT_EQ(record->stop, module_stop_default);
  EXPECT_EQ(record->set_sampling_rate, module_set_sampling_rate_default);
  EXPECT_EQ(record->reset, module_reset_default);
  EXPECT_EQ(record->parameter_changed, module_parameter_changed_default);
  EXPECT_EQ(record->set_midi_channel(record, 3), 1);
  EXPECT_EQ(record->get_midi_channel(record), 0);
  EXPECT_EQ(record->special_request(record, 7, nullptr), 0);
  EXPECT_EQ(record->supports_request(record, 0), 0);
  EXPECT_EQ(record->version, 1);
  EXPECT_EQ(record->loaded_version, 1);
  EXPECT_EQ(record->saved, 0);
  EXPECT_EQ(record->skip_preset_content, 1);
  EXPECT_EQ(record->preset_member, 0);
  EXPECT_EQ(record->preset_load, 0);
  ASSERT_NE(record->parameters, nullptr);
  EXPECT_EQ(record->parameters->count, 0);
  module_free(record);
}

// Every record-style factory reads this head; a rate the engine does not run at gives no record.
TEST(CreationHead, TakesOnlyTheRatesTheEngineRuns) {
  struct Case {
    const char* text;
    bool read;
    const char* name;
  };
  // The rate limits are inclusive: 8000 and 384000 are read, 7999 and 384001 are not. The second
  // number is required, so a lone 44100 fails, while a missing name is accepted and read as an
  // empty one.
  const Case cases[] = {
      {"44100 1024 osc", true, "osc"},   {"8000 64 low", true, "low"},
      {"384000 1024 high", true, "high"}, {"44100 1024", true, ""},
      {"7999 1024 x", false, ""},        {"384001 1024 x", false, ""},
      {"1e13 1024 body", false, ""},     {"-44100 1024 x", false, ""},
      {"0 1024 x", false, ""},           {"nan 1024 x", false, ""},
      {"inf 1024 x", false, ""},         {"44100", false, ""},
      // A brace in a name would end or open a block of the state text.
      {"48000 51{", false, ""},          {"44100 1024 {", false, ""},
      {"44100 1024 a}b", false, ""},
  };
  for (const Case& c : cases) {
    CreationHead head;
    EXPECT_EQ(parse_creation_head(c.text, head), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(head.name, c.name) << c.text;
    }
  }
}

TEST(ModuleInit, CreatesFreeNumberedSlots) {
  ModuleRecord* record = static_cast<ModuleRecord*>(std::malloc(sizeof(ModuleRecord)));
  module_init(record, 2, 3);
  ASSERT_EQ(record->input_count, 2);
  ASSERT_EQ(record->output_count, 3);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(record->inputs[i]->state, kSlotFreeInput);
    EXPECT_EQ(record->inputs[i]->number, i + 1);
    EXPECT_EQ(record->inputs[i]->owner, record);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(record->outputs[i]->state, kSlotFreeOutput);
    EXPECT_EQ(record->outputs[i]->number, i + 1);
  }
  module_free(record);
}

TEST_F(RecordFixture, ParametersKeepRegistrationOrderAndAReplacementKeepsItsFlags) {
  EXPECT_EQ(record->parameters->count, 3);
  RangeParameter other(2, "other", 0, 1, 0);
  module_add_parameter(record, &module->tone, kParameterHidden);  // not re-flagged
  // An id that is already listed is replaced in place: other takes over the entry of id 2, so the
  // count stays 3 and the flags stay 0 despite kParameterNotSaved. The list holds a plain pointer
  // to this local variable and must never delete it.
  module_add_parameter(record, &other, kParameterNotSaved);
  EXPECT_EQ(record->parameters->count, 3);
  EXPECT_EQ(module_find_parameter(record, 2), &other);
  EXPECT_EQ(record->parameters->first->next->flags, 0);
  EXPECT_EQ(module->changes, (Changes{{2, kParameterAdded}, {2, kParameterAdded}}));
  EXPECT_EQ(module_find_parameter_by_name(record, "other"), &other);
  EXPECT_EQ(module_find_parameter_by_name(record, "Other"), nullptr);
  EXPECT_EQ(module_find_parameter_by_name(nullptr, "gain"), nullptr);
  EXPECT_EQ(module_find_parameter(record, 9), nullptr);
}

// A name may stand on several entries: the first in list order answers it, also once a
// replacement has renamed an entry ahead of it.
TEST_F(RecordFixture, ANameFindsTheFirstEntryThatHoldsItThroughReplacements) {
  RangeParameter first(20, "twin", 0, 1, 0), second(21, "twin", 0, 1, 0);
  RangeParameter renamed(20, "single", 0, 1, 0), back(20, "twin", 0, 1, 0);
  module_add_parameter(record, &first, 0);
  module_add_parameter(record, &second, 0);
  EXPECT_EQ(module_find_parameter_by_name(record, "twin"), &first);
  // Entries are found by id when they are replaced, so id 20 keeps its place ahead of id 21. Once
  // it is called single, twin falls through to id 21; when back restores the name, the earlier
  // entry answers again.
  module_add_parameter(record, &renamed, 0);
  EXPECT_EQ(module_find_parameter_by_name(record, "twin"), &second);
  EXPECT_EQ(module_find_parameter_by_name(record, "single"), &renamed);
  module_add_parameter(record, &back, 0);
  EXPECT_EQ(module_find_parameter_by_name(record, "twin"), &back);
  EXPECT_EQ(module_find_parameter_by_name(record, "single"), nullptr);
  EXPECT_EQ(module_find_parameter(record, 21), &second);
  // A load sets the entry the name finds.
  std::istringstream text("twin 0.25\n}\n");
  EXPECT_EQ(module_load_state_default(record, text), 0);
  EXPECT_EQ(back.getValue(), 0.25f);
  EXPECT_EQ(second.getValue(), 0.0f);
}

// Look-ups by name only read: after a replacement has renamed an entry, threads that look names
// up at once (the editor's and the engine's) all find them.
TEST_F(RecordFixture, LookUpsByNameFromSeveralThreadsAtOnceAfterARenameAllFind) {
  constexpr int kThreads = 4;
  // Both parameters carry id 20, so each round replaces the same entry and only its name
  // alternates.
  RangeParameter named[2] = {{20, "before", 0, 1, 0}, {20, "after", 0, 1, 0}};
  std::atomic<int> missed{0};
  for (int round = 0; round < 300; ++round) {
    Parameter* const current = &named[round % 2];
    // The list is changed only while no look-up thread runs: the previous round's threads are
    // joined at the end of the loop. Look-ups may overlap each other, but this test does not let
    // them overlap a replacement.
    module_add_parameter(record, current, 0);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        // Each gives way while it waits: on fewer cores than threads (or under valgrind, one
        // thread at a time) a bare spin holds its core from the threads it waits for.
        for (++ready; ready.load() < kThreads;) std::this_thread::yield();
        if (module_find_parameter_by_name(record, current->getName()) != current) ++missed;
        if (module_find_parameter_by_name(record, "gain") == nullptr) ++missed;
      });
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(missed.load(), 0);
}

TEST_F(RecordFixture, NumericMessagesReportOnlyRealChanges) {
  struct Case {
    int kind;
    float value;
    float expectedGain;
    bool changed;
  };
  // The rows run in order on one gain, so each starts from the value the row before left: from 5
  // to 7, then 10, then 0. MIDI values are spread over the range 0 to 10, so 127 becomes 10 and 0
  // becomes 0.
  const Case cases[] = {
      {kMessagePhysical, 7, 7, true},       // physical value
      {kMessagePhysical, 7, 7, false},      // the same again
      {kMessageMidiFloat, 127, 10, true},   // MIDI scale float
      {kMessageMidiFloat, 127, 10, false},  // the same again
      {kMessageMidiInt, 0, 0, true},        // MIDI scale integer
      {5, 3, 0, false},                     // unknown kind sets nothing
      {kMessageText, 3, 0, false},          // text kind on a number: numeric path, nothing set
  };
  for (const Case& c : cases) {
    module->changes.clear();
    t_parameter_message m = message(c.kind, 1, c.value);
    if (c.kind == kMessageText) m.value.text = nullptr;
    EXPECT_EQ(record->set_parameter(record, &m), 0);
    EXPECT_FLOAT_EQ(module->gain.getValue(), c.expectedGain) << c.kind;
    const Changes expected = c.changed ? Changes{{1, kParameterSet}} : Changes{};
    EXPECT_EQ(module->changes, expected) << c.kind;
  }
}

TEST_F(RecordFixture, EntryFlagsForbidSettingAndGetting) {
  // Both flags sit on one entry, so the message leaves gain at its default 5, and both ways of
  // reading answer 1. The refused get also leaves out.kind at 0, so a caller must check the return
  // value before reading the message.
  record->parameters->first->flags = kParameterNotSettable | kParameterHidden;
  t_parameter_message m = message(kMessagePhysical, 1, 9);
  record->set_parameter(record, &m);
  EXPECT_EQ(module->gain.getValue(), 5);
  t_parameter_message out = {};
  EXPECT_EQ(record->get_parameter(record, 1, &out), 1);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(module_query_parameter(record, 1, &out), 1);
}

TEST_F(RecordFixture, OwnedTextsAreAlwaysReleased) {
  struct Case {
    int id;
    const char* text;
    int setTextCalls;
  };
  // Equal text, new text, a number parameter, an id nobody has.
  const Case cases[] = {{3, "none", 0}, {3, "bright", 1}, {1, "x", 0}, {42, "x", 0}};
  for (const Case& c : cases) {
    module->label.setTextCalls = 0;
    t_parameter_message m = message(kMessageText, c.id, 0);
    m.value.text = new std::string(c.text);
    // With owns_text set, the receiver must delete the string on each path, including those where
    // it sets nothing. Clearing the pointer shows the caller that the string is gone.
    m.owns_text = 1;
    record->set_parameter(record, &m);
    EXPECT_EQ(m.value.text, nullptr) << c.text;
    EXPECT_EQ(module->label.setTextCalls, c.setTextCalls) << c.text;
  }
  EXPECT_EQ(*module->label.getText(), "bright");
  t_parameter_message m = message(kMessageText, 3, 0);
  m.value.text = new std::string("x");
  m.owns_text = 1;
  // Without a record there is nothing to set, yet the string would leak if the callback returned
  // before releasing it.
  module_set_parameter_default(nullptr, &m);
  EXPECT_EQ(m.value.text, nullptr);
}

TEST_F(RecordFixture, GetAndQueryAnswerTheirScales) {
  t_parameter_message out = {};
  ASSERT_EQ(record->get_parameter(record, 1, &out), 0);
  EXPECT_EQ(out.kind, kMessageMidiFloat);
  // Gain 5 is half of the range 0 to 10, so the MIDI scale gives 5 / 10 * 127 = 63.5.
  EXPECT_FLOAT_EQ(out.value.as_float, 63.5f);
  EXPECT_EQ(out.module_id, 7);
  ASSERT_EQ(record->get_parameter(record, 3, &out), 0);
  EXPECT_EQ(out.kind, kMessageText);
  // The answer points at the parameter's own string instead of a copy, and owns_text is 0, so the
  // receiver must not delete it.
  EXPECT_EQ(out.value.text, module->label.getText());
  EXPECT_EQ(out.owns_text, 0);
  ASSERT_EQ(module_query_parameter(record, 1, &out), 0);
  EXPECT_EQ(out.kind, kMessagePhysical);
  EXPECT_FLOAT_EQ(out.value.as_float, 50);
  EXPECT_FLOAT_EQ(module_get_parameter_float(record, 1), 63.5f);
  EXPECT_FLOAT_EQ(module_get_parameter_float(record, 3), 0);
  EXPECT_FLOAT_EQ(module_get_parameter_float(nullptr, 1), 0);
}

TEST_F(RecordFixture, QueryFallsBackToTheRecordsOwnGet) {
  // Ids 50 and 51 are not in the parameter list, so the query must ask this callback. It accepts
  // only an answer on the physical scale: 50 succeeds, while 51 is answered on the MIDI scale and
  // makes the query return 1 although the callback returned 0.
  record->get_parameter = [](ModuleRecord*, int id, t_parameter_message* m) {
    m->kind = id == 50 ? kMessagePhysical : kMessageMidiFloat;
    m->value.as_float = 2;
    return 0;
  };
  t_parameter_message out = {};
  out.parameter_id = 50;
  EXPECT_EQ(module_query_parameter(record, 50, &out), 0);
  out.parameter_id = 51;
  EXPECT_EQ(module_query_parameter(record, 51, &out), 1);
}

TEST_F(RecordFixture, TextsByNameAndParameterPairs) {
  EXPECT_EQ(module_set_parameter_text_by_name(record, "gain", "2.5"), 1);
  EXPECT_EQ(module_set_parameter_text_by_name(record, "nothing", "2.5"), 0);
  std::string text;
  EXPECT_EQ(module_get_parameter_text_by_name(record, "gain", text), 1);
  EXPECT_EQ(text, "2.5");
  EXPECT_TRUE(module->changes.empty());

  record->saved = 1;
  // The unknown name makes the result 0 but does not stop the loop: label comes after missing and
  // is still loaded. Reports follow for the two values that were set.
  EXPECT_EQ(module_load_parameter_pairs(record, {{"tone", "0.5"}, {"missing", "1"}, {"label", "x"}}),
            0);
  EXPECT_EQ(module->tone.getValue(), 0.5f);
  EXPECT_EQ(*module->label.getText(), "x");
  EXPECT_EQ(module->changes, (Changes{{2, kParameterLoaded}, {3, kParameterLoaded}}));
  ASSERT_EQ(writer.reports.size(), 2u);
  EXPECT_EQ(writer.reports[0].parameterId, 2);
  EXPECT_EQ(writer.reports[1].text, "x");

  t_parameter_pairs pairs = {{"gain", ""}, {"tone", ""}};
  EXPECT_EQ(module_save_parameter_pairs(record, pairs), 1);
  EXPECT_EQ(pairs, (t_parameter_pairs{{"gain", "2.5"}, {"tone", "0.5"}}));
  pairs.push_back({"missing", "kept"});
  EXPECT_EQ(module_save_parameter_pairs(record, pairs), 0);
  EXPECT_EQ(pairs.back().second, "kept");
}

TEST_F(RecordFixture, SaveWritesNamedUnflaggedParameters) {
  RangeParameter unnamed(8, "", 0, 1, 0);
  RangeParameter secret(9, "secret", 0, 1, 0);
  module_add_parameter(record, &unnamed, 0);
  module_add_parameter(record, &secret, kParameterNotSaved);
  module->gain.setValue(2.5f);
  std::ostringstream text;
  EXPECT_EQ(record->save_state(record, text, "  "), 0);
  // Each line starts with the given indent of two spaces plus one more. No closing brace is
  // written here, so the caller has to end the block before load_state can read it.
  EXPECT_EQ(text.str(), "   gain 2.5\n   tone 0\n   label none\n");
}

TEST_F(RecordFixture, LoadReadsPairsUntilTheBlockEndsAndReportsEverything) {
  record->saved = 1;
  record->parameters->first->next->flags = kParameterNotLoaded;
  record->parameters->last->flags = kParameterReportDisplayText;
  // An unknown name is skipped together with its value, so the next word is read as a name again.
  // The closing brace is consumed and reading stops there, which leaves rest for the next reader
  // of the stream.
  std::istringstream text(" unknown 3\n gain 2\n tone 0.5\n label new\n}\nrest");
  EXPECT_EQ(record->load_state(record, text), 0);
  EXPECT_EQ(module->gain.getValue(), 2);
  EXPECT_EQ(module->tone.getValue(), 0);
  EXPECT_EQ(module->changes, (Changes{{1, kParameterLoaded}, {3, kParameterLoaded}}));
  std::string rest;
  text >> rest;
  EXPECT_EQ(rest, "rest");
  // One report goes out for each listed parameter, so tone is reported although its value was not
  // loaded.
  ASSERT_EQ(writer.reports.size(), 3u);
  EXPECT_EQ(writer.reports[0].kind, kMessageMidiFloat);
  EXPECT_EQ(writer.reports[2].kind, kMessageChars);
  EXPECT_EQ(writer.reports[2].text, "<new>");

  writer.reports.clear();
  std::istringstream empty("}");
  EXPECT_EQ(record->load_state(record, empty), 0);
  EXPECT_EQ(writer.reports.size(), 3u);
}

TEST_F(RecordFixture, LoadRefusesNonFiniteNumbersAndClampsToTheRange) {
  const std::pair<const char*, float> cases[] = {
      {"nan", 5}, {"inf", 5}, {"-inf", 5}, {"1e9", 10}, {"-3", 0}, {"4", 4}};
  for (const auto& [value, expected] : cases) {
    // Each row starts from 5, so a refused value shows as 5 while a clamped one shows as an end of
    // the range: 1e9 gives 10 and -3 gives 0. A refused number does not fail the load.
    module->gain.setValue(5);
    std::istringstream text(std::string("gain ") + value + " }");
    EXPECT_EQ(record->load_state(record, text), 0);
    EXPECT_EQ(module->gain.getValue(), expected) << value;
  }
}

TEST_F(RecordFixture, LoadOfABlockCutShortFails) {
  // The texts stop before a name, after a name, after a full pair and inside the second pair. Only
  // a closing brace ends a block properly, so even the complete pair gain 3 answers -1.
  for (const char* text : {"", "gain", "gain 3", "gain 3 tone"}) {
    std::istringstream stream(text);
    EXPECT_EQ(record->load_state(record, stream), -1) << text;
  }
}

TEST_F(RecordFixture, LoadFilterOfPresetClassParameters) {
  struct Case {
    int presetLoad, presetMember, skipPresetContent, flags;
    bool loaded;
  };
  // With preset_load 0, a plain parameter loads, and one of the preset class loads only when
  // skip_preset_content is 0. With preset_load 1, the preset class loads, and a plain parameter
  // loads only when the record is a preset member.
  const Case cases[] = {
      {0, 0, 1, 0, true},  {0, 0, 1, kParameterPresetClass, false},
      {0, 0, 0, kParameterPresetClass, true},  {1, 0, 1, 0, false},
      {1, 0, 1, kParameterPresetClass, true},  {1, 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    record->preset_load = c.presetLoad;
    record->preset_member = c.presetMember;
    record->skip_preset_content = c.skipPresetContent;
    record->parameters->first->flags = c.flags;
    module->gain.setValue(5);
    std::istringstream text("gain 1 }");
    record->load_state(record, text);
    EXPECT_EQ(module->gain.getValue(), c.loaded ? 1 : 5)
        << c.presetLoad << c.presetMember << c.skipPresetContent << c.flags;
  }
}

TEST(ModuleFlags, VoiceWideSettersReachEveryCopy) {
  TreeRig graph;
  ModuleRecord* poly = graph.addPoly("poly", 3);
  module_set_flag_all_voices(poly, 1);
  module_clear_skip_preset_content(poly);
  module_set_preset_load(poly);
  for (int k = 0; k < 3; ++k) {
    ModuleRecord* voice = module_voice(poly, k);
    EXPECT_EQ(module_get_preset_member(voice), 1);
    EXPECT_EQ(voice->skip_preset_content, 0);
    EXPECT_EQ(voice->preset_load, 1);
  }
  module_set_skip_preset_content(poly);
  module_clear_preset_load(poly);
  EXPECT_EQ(module_voice(poly, 2)->skip_preset_content, 1);
  EXPECT_EQ(module_voice(poly, 2)->preset_load, 0);
  EXPECT_EQ(module_get_preset_member(nullptr), 0);
  module_set_flag_all_voices(nullptr, 1);
  // Setting the version also moves the loaded version, which module_init starts at 1.
  module_set_version(poly, 2);
  EXPECT_EQ(module_get_version(poly), 2);
  EXPECT_EQ(module_get_loaded_version(poly), 2);
}

}  // namespace
