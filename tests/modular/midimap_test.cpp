// The controller assignment map: module table, link values, learning, the links' text form,
// and the synth's link application, MIDI learn and the channel uses that links hold.
#include "modular/midimap.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "modular/midi_state.h"
#include "modular/module_tree.h"
#include "tests/modular/synth_harness.h"

namespace {

// The maps here are freed after module_free has freed the records, so free_midimap must not read
// the records that its table and links point to.
struct MapDeleter {
  void operator()(t_midimap* map) const { free_midimap(map); }
};
using MapPtr = std::unique_ptr<t_midimap, MapDeleter>;

// The table covers ids up to 4095, and new ids are handed out from 1 upwards.
TEST(Midimap, ModuleTableHandsOutIdsAndRefusesOutsideIds) {
  MapPtr map(create_midimap());
  EXPECT_EQ(midimap_new_module_id(map.get()), 1);
  EXPECT_EQ(midimap_new_module_id(map.get()), 2);
  ModuleRecord* record = create_probe("x");
  EXPECT_TRUE(midimap_set_module(map.get(), record, 4095));
  EXPECT_FALSE(midimap_set_module(map.get(), record, 4096));
  EXPECT_FALSE(midimap_set_module(map.get(), record, -1));
  EXPECT_EQ(midimap_module_by_id(map.get(), 4095), record);
  EXPECT_EQ(midimap_module_by_id(map.get(), 4096), nullptr);
  EXPECT_EQ(midimap_module_by_id(nullptr, 1), nullptr);
  t_parameter_message message{};
  message.kind = kMessageMidiFloat;
  message.parameter_id = 1;
  message.value.as_float = 9;
  // A message to an id outside the table must be ignored; the same message to 4095 then reaches
  // the record and sets its gain.
  message.module_id = 4096;
  midimap_dispatch_parameter(map.get(), &message);
  message.module_id = 4095;
  midimap_dispatch_parameter(map.get(), &message);
  EXPECT_EQ(probe(record)->gain.getValue(), 9.0f);
  // Storing a record under 4095 does not move the counter, so that id is still handed out in its
  // turn. Once the ids are used up the answer stays -1 instead of starting over.
  for (int id = 3; id < 4096; ++id) ASSERT_EQ(midimap_new_module_id(map.get()), id);
  EXPECT_EQ(midimap_new_module_id(map.get()), -1);
  EXPECT_EQ(midimap_new_module_id(map.get()), -1);
  module_free(record);
}

// A link's value is 127 x minimum + controller x (maximum - minimum). For the rising link that is
// 31.75 + 64 x 0.5 = 63.75 in the middle and 31.75 + 63.5 = 95.25 at the top. The falling link
// answers 94.95 at 0, a little under 127 x 0.75 = 95.25.
TEST(Midimap, LinkValues) {
  MapPtr map(create_midimap());
  ModuleRecord* record = create_probe("x");
  ASSERT_TRUE(midimap_add_link(map.get(), record, 1, 1, 7, 0.25f, 0.75f));
  ASSERT_TRUE(midimap_add_link(map.get(), record, 2, 1, 7, 0.75f, 0.25f));
  const t_midimap_link* falling = midimap_first_link(map.get(), 1, 7);  // newest first
  const t_midimap_link* rising = midimap_next_link(falling);
  EXPECT_EQ(midimap_link_parameter(falling), 2);
  EXPECT_FLOAT_EQ(midimap_link_value(rising, 0), 31.75f);
  EXPECT_FLOAT_EQ(midimap_link_value(rising, 64), 63.75f);
  EXPECT_FLOAT_EQ(midimap_link_value(rising, 127), 95.25f);
  EXPECT_FLOAT_EQ(midimap_link_value(falling, 0), 94.95f);
  EXPECT_EQ(midimap_link_value(nullptr, 5), 0.0f);
  EXPECT_EQ(midimap_next_link(rising), nullptr);
  EXPECT_EQ(midimap_first_link(nullptr, 1, 7), nullptr);
  // Link channels count from 1, with 17 for the selected channel, and controllers run from 0 to
  // 129, the last two being pressure and bend. These cases lie just outside each end, and one has
  // no record.
  const struct {
    ModuleRecord* record;
    int channel, controller;
  } refused[] = {{nullptr, 1, 7}, {record, 0, 7}, {record, 18, 7}, {record, 1, -1},
                 {record, 1, 130}};
  for (const auto& r : refused)
    EXPECT_FALSE(midimap_add_link(map.get(), r.record, 1, r.channel, r.controller, 0, 1));
  module_free(record);
}

// A learned end is set 0.4 of a controller step above the parameter's value. Learning the maximum
// at 1.0 gives a range of (127 + 0.4) / 127; learning the minimum at 0 moves the scaled minimum to
// 0.4 and leaves the range alone.
TEST(Midimap, LearningMinimumAndMaximum) {
  MapPtr map(create_midimap());
  ModuleRecord* record = create_probe("x");
  midimap_add_link(map.get(), record, 1, 3, 1, 0.0f, 1.0f);
  const t_midimap_link* link = midimap_first_link(map.get(), 3, 1);
  midimap_learn_max(map.get(), record, 1, 1.0f);
  EXPECT_NEAR(link->range, 1.0f + 0.4f / 127.0f, 1e-6);
  midimap_clear(map.get());
  midimap_add_link(map.get(), record, 1, 3, 1, 0.0f, 1.0f);
  // midimap_clear freed the first link, so the pointer has to be fetched again.
  link = midimap_first_link(map.get(), 3, 1);
  midimap_learn_min(map.get(), record, 1, 0.0f);
  EXPECT_FLOAT_EQ(link->scaled_minimum, 0.4f);
  EXPECT_FLOAT_EQ(link->range, 1.0f);
  midimap_learn_min(map.get(), record, 1, 7.0f);  // clamped to 1
  EXPECT_FLOAT_EQ(link->scaled_minimum, 127.4f);
  EXPECT_TRUE(midimap_has_links(map.get(), record, 1));
  EXPECT_FALSE(midimap_has_links(map.get(), record, 2));
  module_free(record);
}

// A root "main_synth ls" with a container "voices" holding "lfo", and a top-level "amp".
class LinkTextTest : public ::testing::Test {
protected:
  // The children belong to the tree once added, so TearDown frees the root alone. The last word of
  // a container's text is its name, and link texts leave out the root's name "ls".
  void SetUp() override {
    root = create_container_module("44100 1024 0 0 main_synth ls");
    voices = create_container_module("44100 1024 0 0 sub_patch voices");
    lfo = create_probe("lfo");
    amp = create_probe("amp");
    module_add_child(root, voices);
    module_add_child(voices, lfo);
    module_add_child(root, amp);
  }
  void TearDown() override { module_free(root); }

  // Reading replaces the links the map held. The mask receives one bit for each channel linked,
  // bit 0 for channel 1, from this text only.
  bool read(const std::string& text, int* mask) {
    std::istringstream stream(text);
    return midimap_read(map.get(), root, stream, mask);
  }

  MapPtr map{create_midimap()};
  ModuleRecord *root = nullptr, *voices = nullptr, *lfo = nullptr, *amp = nullptr;
};

TEST_F(LinkTextTest, ReadsALinkInsideALevel) {
  int mask = 0;
  EXPECT_TRUE(read("{ voices lfo 3 2 1 0.1 0.9 } \n", &mask));
  const t_midimap_link* link = midimap_first_link(map.get(), 2, 1);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->module, lfo);
  EXPECT_EQ(link->parameter, 3);
  // The link keeps 127 x minimum and the plain difference of the ends, so the maximum is found by
  // adding the two after scaling back.
  EXPECT_NEAR(link->scaled_minimum / 127.0f, 0.1f, 1e-6);
  EXPECT_NEAR(link->scaled_minimum / 127.0f + link->range, 0.9f, 1e-6);
  EXPECT_EQ(mask, 1 << 1);
  // The link of the first text is gone as well, since each read starts from an empty map. The
  // level "other" names no record, so its link sets no bit, and channel 17 gives bit 16.
  EXPECT_TRUE(read("{ other lfo 3 2 1 0.1 0.9 } \namp 1 17 7 0 1 \n", &mask));
  EXPECT_EQ(midimap_first_link(map.get(), 2, 1), nullptr);  // no such record: skipped
  EXPECT_NE(midimap_first_link(map.get(), 17, 7), nullptr);
  EXPECT_EQ(mask, 1 << 16);
}

// The two links on channel 17 share a bucket and come out newest first, parameter 2 before 1.
// Adding puts a link at the front of its bucket, so a reader that merely added them in turn would
// swap them on each reload.
TEST_F(LinkTextTest, WrittenLinksReadBackTheSame) {
  midimap_add_link(map.get(), lfo, 3, 2, 1, 0.1f, 0.9f);
  midimap_add_link(map.get(), amp, 1, 17, 129, 0.75f, 0.25f);
  midimap_add_link(map.get(), amp, 2, 17, 129, 0.0f, 1.0f);
  std::ostringstream first;
  midimap_write(map.get(), first);
  EXPECT_EQ(first.str(),
            "{ voices lfo 3 2 1 0.1 0.9 } \namp 2 17 129 0 1 \namp 1 17 129 0.75 0.25 \n");
  t_midimap_link_lists before;
  midimap_list_links(map.get(), before);
  int mask = 0;
  ASSERT_TRUE(read(first.str(), &mask));
  std::ostringstream second;
  midimap_write(map.get(), second);
  t_midimap_link_lists after;
  midimap_list_links(map.get(), after);
  // Each bucket keeps its written order, newest first.
  EXPECT_EQ(after.parameters, before.parameters);
  EXPECT_EQ(second.str(), first.str());
  EXPECT_EQ(after.type_keys.size(), 3u);
  // A listed path runs from the record up to the root, the reverse of the order in the text, and
  // includes the root's name.
  EXPECT_EQ(before.paths[0], (std::vector<std::string>{"lfo", "voices", "ls"}));
  EXPECT_EQ(after.channels, before.channels);
  EXPECT_EQ(after.controllers, before.controllers);
  EXPECT_EQ(mask, (1 << 1) | (1 << 16));
}

// Ends written are read back as the same numbers, however large: worked out from 127 x minimum
// a minimum of 200001 would move the maximum 2 to 2.00781 on the next write, and on.
TEST_F(LinkTextTest, EndsOfEverySizeWriteAndReadBackUnchanged) {
  // The numbers are spelt as a stream prints them, with at most six digits ("1e+06", not
  // "1000000"), because the written text is compared letter by letter. In "3.4e+38 -3.4e+38" the
  // difference of the ends does not fit a float, so the maximum cannot be recovered from minimum
  // and range.
  const char* ends[] = {"0 1",          "0.1 0.9",        "0.75 0.25",    "0.5 1e-05",
                        "132000 2",     "200001 2",       "2 200001",     "123457 -5",
                        "1e+06 2",      "-987654 0.333",  "1e+30 2",      "3.4e+38 -3.4e+38",
                        "1e-30 1e+30",  "-1e-38 1e-38"};
  for (const char* pair : ends) {
    const std::string text = std::string("amp 1 1 7 ") + pair + " \n";
    int mask = 0;
    ASSERT_TRUE(read(text, &mask)) << text;
    // Each round reads what it has just written, so an error too small to show in one save would
    // add up and appear in a later round.
    for (int round = 1; round <= 3; ++round) {
      std::ostringstream written;
      midimap_write(map.get(), written);
      ASSERT_EQ(written.str(), text) << "round " << round;
      ASSERT_TRUE(read(written.str(), &mask)) << text;
    }
    t_midimap_link_lists lists;
    midimap_list_links(map.get(), lists);
    std::istringstream numbers(pair);
    double minimum = 0, maximum = 0;
    numbers >> minimum >> maximum;
    // Compared exactly, not nearly: the ends must be the very floats nearest to the numbers in the
    // text.
    EXPECT_EQ(lists.minimums, std::vector<float>{static_cast<float>(minimum)}) << pair;
    EXPECT_EQ(lists.maximums, std::vector<float>{static_cast<float>(maximum)}) << pair;
  }
}

TEST_F(LinkTextTest, MalformedTextsFailCleanly) {
  const char* texts[] = {
      "} amp 1 1 7 0 1",          // closing with no level open
      "amp 1 1 7 0",              // cut short
      "amp one 1 7 0 1",          // not a number
      "amp 1 1 7 0 nan",          // not finite
      "amp 1 1 7 0 1e999",        // out of range
      "amp 1 1 7 0 1e39",         // beyond a float: would narrow to an infinity
      "amp 1 1 7 -3.5e38 1",      // the same below
      "amp 1 99999999999 7 0 1",  // beyond an int
      "{ voices lfo 3 2 1 0 1",   // level never closed
      "{",                        // level without a name
  };
  for (const char* text : texts) {
    // Starts at a value that no read leaves behind, which shows that a failed read sets the mask
    // too. A caller may therefore use it whatever the answer.
    int mask = -1;
    EXPECT_FALSE(read(text, &mask)) << text;
    EXPECT_NE(mask, -1) << text;
  }
  // Ten thousand levels opened and never closed must end in a plain refusal.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "{ x ";
  int mask = 0;
  EXPECT_FALSE(read(deep, &mask));
  // A name that fits no record is well-formed text, however long: the read succeeds and the link
  // is skipped. In the same way channel 99 costs only its own link, and the mask keeps the bit of
  // channel 1.
  const std::string longName(100000, 'a');
  EXPECT_TRUE(read(longName + " 1 1 7 0 1\n", &mask));
  EXPECT_TRUE(read("amp 1 1 7 0 1 \n amp 1 99 7 0 1\n", &mask));  // bad channel: link skipped
  EXPECT_EQ(mask, 1);
}

// What the fuzzer found: "\0" reached a record without a name, whose link then wrote a line
// without one, and numbers read as what came before their zero byte.
TEST_F(LinkTextTest, WordsHoldingAZeroByteReadAsMalformed) {
  // Gives the root a child with an empty name. A word cut off at its zero byte would be empty too
  // and would match this record.
  module_add_child(root, create_probe(""));
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, where a plain C string would end at the first one. Literals
  // such as "\0" "2" are split because "\02" would be read as one octal escape.
  const std::string texts[] = {
      "\0 713 1 7 0 1 \n"s,         "\0" "2 713 1 7 0 1 \n"s,
      "amp \0\0" "9 1 7 0 1 \n"s,   "amp 1 1 7\0x 0 1 \n"s,
      "amp 1 1 7 0 1\0" "5 \n"s,     "{ \0 lfo 3 1 7 0 1 } \n"s,
  };
  for (const std::string& text : texts) {
    int mask = -1;
    EXPECT_FALSE(read(text, &mask)) << text;
    // Even a text whose first words are sound leaves no channel bit and no link behind once it
    // fails.
    EXPECT_EQ(mask, 0) << text;
    EXPECT_EQ(midimap_first_link(map.get(), 1, 7), nullptr) << text;
  }
}

// Drives the links through a whole synth with two probe records, "a" and "b", at the top level.
class SynthLinksTest : public ::testing::Test {
protected:
  void SetUp() override {
    synth = std::make_unique<TestSynth>([this](TestSynth& s, ModuleRecord*) {
      a = s.add(create_probe("a"));
      b = s.add(create_probe("b"));
      return true;
    });
    ASSERT_TRUE(synth->initialize(44100, &synth->writer, nullptr, state.get(), nullptr));
    // Drops whatever was reported during initialisation, so that the tests count only reports
    // caused by their own controllers.
    synth->writer.reports.clear();
  }

  // Plays one block holding a single controller change. The channel here counts from 0 while links
  // count from 1, so a link on channel 3 answers to channel 2. Without the clearing, changes from
  // the previous call would be applied again.
  void controller(int channel, int number, int value) {
    midi_state_clear_block(state.get());
    midi_state_add_event(state.get(), 0, 0xB0 | channel, number, value);
    synth->process(state.get(), nullptr, 0, nullptr);
  }
  int uses(int channel) { return state->use_counts[channel]; }

  // Declared before the synth and so destroyed after it.
  MidiStatePtr state{create_midi_state()};
  std::unique_ptr<TestSynth> synth;
  ModuleRecord *a = nullptr, *b = nullptr;
};

// Channel 2 is selected, so its controller runs both its own bucket and bucket 17: "a" gets 100 x
// 1 and "b" gets 100 x 0.5. Channel 4 is not selected and runs its own bucket only, where value 0
// gives "b" its minimum, 127 x 0.5 = 63.5. The paths {"b"} and {"ls", "b"} reach the same record.
TEST_F(SynthLinksTest, BucketsOfTheChannelAndOfTheSelectedChannel) {
  midi_state_select_channel(state.get(), 2);
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 3, 0.0f, 1.0f));   // channel 2
  ASSERT_TRUE(synth->addLink(state.get(), {"b"}, 1, 7, 17, 0.0f, 0.5f));  // selected channel
  ASSERT_TRUE(synth->addLink(state.get(), {"ls", "b"}, 1, 7, 5, 0.5f, 1.0f));  // channel 4
  controller(2, 7, 100);
  EXPECT_EQ(probe(a)->gain.getValue(), 100.0f);
  EXPECT_EQ(probe(b)->gain.getValue(), 50.0f);
  controller(4, 7, 0);
  EXPECT_EQ(probe(a)->gain.getValue(), 100.0f);
  EXPECT_EQ(probe(b)->gain.getValue(), 63.5f);
  ASSERT_EQ(synth->writer.reports.size(), 3u);
  EXPECT_EQ(synth->writer.reports[2].kind, kMessageMidiInt);
  // The parameter holds 63.5, but the report carries a whole number with the fraction cut off.
  EXPECT_EQ(synth->writer.reports[2].number, 63.0f);
  synth->setMidiMappingEnabled(false);
  controller(2, 7, 10);
  EXPECT_EQ(probe(a)->gain.getValue(), 100.0f);
  EXPECT_FALSE(synth->addLink(state.get(), {"nobody"}, 1, 7, 3, 0, 1));
}

// Two links of one controller on one parameter: the older one runs last and leaves its value,
// through any number of saves and reloads.
TEST_F(SynthLinksTest, ReloadedLinksLeaveTheSameValue) {
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 3, 0.0f, 1.0f));
  // The newer link runs first and sets 50, then the older one sets 100. If a reload turned the
  // bucket round, 50 would remain.
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 3, 0.0f, 0.5f));
  for (int reload = 0; reload < 3; ++reload) {
    controller(2, 7, 100);
    EXPECT_EQ(probe(a)->gain.getValue(), 100.0f) << reload;
    std::ostringstream text;
    synth->writeLinks(text);
    std::istringstream back(text.str());
    ASSERT_TRUE(synth->readLinks(state.get(), back));
  }
}

// The report to the editor is a whole number however far a link reaches.
TEST_F(SynthLinksTest, HugeLinkValuesReportBoundedWholeNumbers) {
  // At controller value 100 these links reach 2e21 and -2e21, far beyond an int, and converting
  // such a float directly is undefined in C++, so the value has to be bounded first. The link on
  // "b" is newer and reports first, hence the minimum in front.
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 3, 0.0f, 2e19f));
  ASSERT_TRUE(synth->addLink(state.get(), {"b"}, 1, 7, 3, 0.0f, -2e19f));
  controller(2, 7, 100);
  ASSERT_EQ(synth->writer.reports.size(), 2u);
  EXPECT_EQ(synth->writer.reports[0].number, static_cast<float>(INT_MIN));
  EXPECT_EQ(synth->writer.reports[1].number, static_cast<float>(INT_MAX));
}

// The link sits on channel 9 and the controller arrives on channel 0, so nothing but omni can
// bring them together.
TEST_F(SynthLinksTest, OmniRunsEveryBucketForBothRecords) {
  midi_state_set_omni(state.get(), 1);
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 9, 0.0f, 1.0f));
  // Forwarding to the default handler keeps the parameter working, so the gain can be checked
  // along with the count.
  a->set_parameter = [](ModuleRecord* record, t_parameter_message* message) {
    ++probe(record)->resets;  // counts the deliveries
    return module_set_parameter_default(record, message);
  };
  controller(0, 7, 64);
  EXPECT_EQ(probe(a)->resets, 2);  // once for record 0, once for the omni record
  EXPECT_EQ(probe(a)->gain.getValue(), 64.0f);
}

TEST_F(SynthLinksTest, LearnLinksTheFirstChangeOnlyAndReturnsItsUses) {
  synth->selectLearnTarget(b->module_id, 1);
  const int before = uses(5);
  // A pending learn holds a use of the channel, so that it has a record to collect its
  // controllers. Without one, events on channel 5 would reach only the event list and nothing
  // could be learned.
  synth->requestLearn(state.get());
  EXPECT_EQ(uses(5), before + 1);
  // The first change makes the link, on channel 6 in link counting, with the full range 0 to 1.
  // The second comes after the learn has ended and is not linked.
  controller(5, 11, 20);
  controller(6, 12, 20);
  t_midimap_link_lists lists;
  synth->listLinks(lists);
  ASSERT_EQ(lists.parameters.size(), 1u);
  EXPECT_EQ(lists.channels[0], 6);
  EXPECT_EQ(lists.controllers[0], 11);
  EXPECT_EQ(lists.minimums[0], 0.0f);
  EXPECT_EQ(lists.maximums[0], 1.0f);
  EXPECT_EQ(uses(5), before + 1);  // the learn uses went, the link's use stays
  EXPECT_TRUE(synth->isMidiMapped());
  EXPECT_EQ(synth->learnModule(), b);
  EXPECT_EQ(synth->learnParameter(), 1);
  synth->requestUnlearn(state.get());
  // The unlearn takes effect with the next controller change, which removes the link and its use.
  // That was the channel's last use, so its record goes too.
  controller(5, 11, 20);
  EXPECT_FALSE(synth->isMidiMapped());
  EXPECT_EQ(uses(5), before);
  EXPECT_EQ(midi_state_get_channel(state.get(), 5), nullptr);
}

// Learning and unlearning borrow uses, and each borrowed one must be returned exactly once. At the
// end channel 4 still has the use taken here and channel 0 the one from creation; a release too
// many in any of these steps would have taken a record away.
TEST_F(SynthLinksTest, CancellingAnIdleLearnReleasesNothing) {
  midi_state_use_channel(state.get(), 4);
  synth->cancelLearn(state.get());
  synth->cancelUnlearn(state.get());
  synth->requestLearn(state.get());
  synth->requestUnlearn(state.get());
  synth->cancelUnlearn(state.get());
  synth->requestLearn(nullptr);  // took no uses: the next block must give none back
  synth->requestUnlearn(nullptr);
  controller(4, 7, 1);
  synth->cancelLearn(state.get());
  EXPECT_EQ(uses(4), 1);
  EXPECT_EQ(uses(0), 1);
  EXPECT_NE(midi_state_get_channel(state.get(), 16), nullptr);
}

// The ends are learned from the target's present value. At 127 the maximum gives a range of 1 +
// 0.4 / 127; at 0 the minimum moves up to 0.4 / 127, and adding that range to it gives 1 + 0.8 /
// 127.
TEST_F(SynthLinksTest, LearnedRangeFollowsTheTargetsValue) {
  synth->selectLearnTarget(a->module_id, 1);
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 1, 1, 0.0f, 1.0f));
  synth->setParameterMidi(a->module_id, 1, 127.0f);
  synth->learnMaximum();
  synth->setParameterMidi(a->module_id, 1, 0.0f);
  synth->learnMinimum();
  t_midimap_link_lists lists;
  synth->listLinks(lists);
  EXPECT_NEAR(lists.minimums[0], 0.4f / 127.0f, 1e-6);
  EXPECT_NEAR(lists.maximums[0], 1.0f + 0.8f / 127.0f, 1e-5);  // the range kept, moved up
}

TEST_F(SynthLinksTest, ChannelUsesFollowEveryLinkOneForOne) {
  // Links of the selected-channel bucket hold the omni record, however they were made.
  ASSERT_TRUE(synth->addLink(state.get(), {"a"}, 1, 7, 17, 0, 1));
  std::ostringstream text;
  synth->writeLinks(text);
  ASSERT_TRUE(synth->addLink(state.get(), {"b"}, 1, 7, 17, 0, 1));
  // The text was taken before "b" was linked, so this read drops both present links and makes two
  // equal ones on "a". The count stays at 1 + 2 = 3.
  std::istringstream again(text.str() + text.str());
  ASSERT_TRUE(synth->readLinks(state.get(), again));  // two links read, two uses
  EXPECT_EQ(uses(16), 3);
  // Here the channel comes before the controller, while addLink takes the controller first. Equal
  // links go one at a time, and the third call finds none.
  EXPECT_TRUE(synth->removeLink(state.get(), {"a"}, 1, 17, 7));
  EXPECT_TRUE(synth->removeLink(state.get(), {"a"}, 1, 17, 7));
  EXPECT_FALSE(synth->removeLink(state.get(), {"a"}, 1, 17, 7));
  EXPECT_EQ(uses(16), 1);
  EXPECT_NE(midi_state_get_channel(state.get(), 16), nullptr);

  ASSERT_TRUE(synth->addLink(state.get(), {"b"}, 1, 7, 3, 0, 1));
  // Names the old channel, controller and parameter, then the new parameter, controller, channel
  // and ends. The use moves along, from channel 2 to channel 8.
  EXPECT_TRUE(synth->moveLink(state.get(), {"b"}, 3, 7, 1, 1, 8, 9, 0, 1));
  EXPECT_EQ(uses(2), 0);
  EXPECT_EQ(uses(8), 1);
  // Channel 40 is refused, and by then the old link's use has been given back, so a failed move
  // does not leave the channel held.
  EXPECT_FALSE(synth->moveLink(state.get(), {"b"}, 9, 8, 1, 1, 8, 40, 0, 1));
  EXPECT_EQ(uses(8), 0);
  synth->clearLinks(state.get());
  EXPECT_EQ(uses(16), 1);
  // A text cut short fails without taking a use or giving up the one from creation.
  std::istringstream broken("a 1 17");
  EXPECT_FALSE(synth->readLinks(state.get(), broken));
  EXPECT_EQ(uses(16), 1);
}

}  // namespace
