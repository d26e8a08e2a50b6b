// The polyphony manager driven through its record's MIDI input and outputs: the three voice
// policies, the steal, polyphony changes, mono mode, routing of other messages, the time-saver
// wake, bounds on the voice count, and its creator row.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_tree.h"
#include "parameters/polyphony/midi_polyphony_manager.h"
#include "parameters/polyphony/polyphony_creators.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"

namespace {

using Manager = MidiPolyphonyManagerModule;
using Bridge = StandardModuleBridge<Manager>;

// "+60" note-on (velocity 100), "-60" note-off (velocity 0), one per frame in order.
std::vector<MidiEvent> notes(const std::vector<std::string>& steps) {
  std::vector<MidiEvent> events;
  uint32_t frame = 0;
  for (const std::string& step : steps) {
    const auto note = static_cast<uint8_t>(std::stoi(step.substr(1)));
    events.push_back(step[0] == '+' ? MidiEvent{frame, 0x90, note, 100, 0, 0}
                                    : MidiEvent{frame, 0x80, note, 0, 0, 0});
    // Steps lie two frames apart because a note that steals a voice is sent one frame late. Its
    // note-on at 9 for a step at 8 still comes before the next step at 10.
    frame += 2;
  }
  return events;
}

// Events are compared as text so that a failure prints them readably. Note-on 60 with velocity 100
// at frame 0 becomes "144:60:100@0", with the status in decimal.
std::string text(const MidiEvent& e) {
  return std::to_string(e.status) + ":" + std::to_string(e.data1) + ":" +
         std::to_string(e.data2) + "@" + std::to_string(e.time);
}

std::string on(int note, int velocity, int frame) {
  return text(MidiEvent{static_cast<uint32_t>(frame), 0x90, static_cast<uint8_t>(note),
                        static_cast<uint8_t>(velocity), 0, 0});
}

// The velocity is spelled out because it tells the two kinds of release apart: 0 when a voice is
// stolen, 64 when a note-off arrives with velocity 0 or the manager ends a note by itself.
std::string off(int note, int velocity, int frame) {
  return text(MidiEvent{static_cast<uint32_t>(frame), 0x80, static_cast<uint8_t>(note),
                        static_cast<uint8_t>(velocity), 0, 0});
}

class PolyphonyManager : public ::testing::Test {
protected:
  PolyphonyManager() : bound(Bridge::create("44100 1024 voices")) {}

  Manager& manager() { return *Bridge::object(bound.record()); }
  // The value goes in through the record's set_parameter callback, not straight into the module's
  // fields. The kind marks it as a physical value, so 4 means four voices and not MIDI step 4.
  void set(int id, float value) {
    t_parameter_message message{};
    message.kind = kMessagePhysical;
    message.parameter_id = id;
    message.value.as_float = value;
    bound.record()->set_parameter(bound.record(), &message);
  }
  void configure(int policy, int voices) {
    set(Manager::AllocationTypeId, static_cast<float>(policy));
    set(Manager::PolyphonyId, static_cast<float>(voices));
  }
  // One block with these input events; the outputs start empty.
  void play(const std::vector<MidiEvent>& events, int frames = 256) {
    bound.inputEvents(1).clear();
    for (const MidiEvent& e : events) bound.inputEvents(1).append(e);
    // The outputs are emptied here because they would otherwise still hold the events of an
    // earlier block when a test plays twice.
    bound.clearOutputs();
    bound.process(frames);
  }
  std::vector<std::string> out(int output) {
    std::vector<std::string> texts;
    const MidiEventBuffer& events = bound.outputEvents(output);
    for (uint64_t i = 0; i < events.size(); ++i) texts.push_back(text(events.at(i)));
    return texts;
  }
  // The voice of each note-on of the block, in time order.
  std::vector<int> voicesOfNoteOns() {
    // Each entry pairs a time with a voice, so sorting puts the note-ons of separate outputs back
    // into playing order. Two at the same frame would come out with the lower voice first. Outputs
    // count from 1 and voices from 0, hence the minus one.
    std::vector<std::pair<uint32_t, int>> found;
    for (int output = 1; output <= Manager::numOutputs; ++output) {
      const MidiEventBuffer& events = bound.outputEvents(output);
      for (uint64_t i = 0; i < events.size(); ++i)
        if (events.at(i).status == 0x90) found.emplace_back(events.at(i).time, output - 1);
    }
    std::sort(found.begin(), found.end());
    std::vector<int> voices;
    for (const auto& entry : found) voices.push_back(entry.second);
    return voices;
  }

  RecordRig bound;
};

// chosen has one voice for each "+" step, in order; "-" steps add nothing to it.
struct PolicyCase {
  const char* label;
  int policy;
  int voices;
  std::vector<std::string> steps;
  std::vector<int> chosen;
};

// GoogleTest finds this overload by argument lookup and prints the label for a case instead of its
// raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.label; }

class Policies : public PolyphonyManager, public ::testing::WithParamInterface<PolicyCase> {};

// Each case gets its own fixture and so a new manager, which is why the expected voices can start
// from 0 under every policy.
TEST_P(Policies, GiveEachNoteItsVoice) {
  configure(GetParam().policy, GetParam().voices);
  play(notes(GetParam().steps));
  EXPECT_EQ(voicesOfNoteOns(), GetParam().chosen);
}

// In SmartPrefersLongestReleased, voice 1 is let go at frame 6 and voice 0 at frame 8, so note 70
// takes voice 1. In RoundRobinSkipsBusyVoices the turn after voice 2 would be voice 0, but that
// still holds 60, so note 65 goes on to voice 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Policies,
    ::testing::Values(
        PolicyCase{"SmartStealsOldest", Manager::Smart, 4, {"+60", "+62", "+64", "+65", "+67"},
                   {0, 1, 2, 3, 0}},
        PolicyCase{"SmartReturnsNoteToItsVoice", Manager::Smart, 4, {"+60", "-60", "+62", "+60"},
                   {0, 1, 0}},
        PolicyCase{"SmartPrefersLongestReleased", Manager::Smart, 3,
                   {"+60", "+62", "+64", "-62", "-60", "+70"}, {0, 1, 2, 1}},
        PolicyCase{"GlitchAvoiderOneHolderTakesFreeVoice", Manager::GlitchAvoider, 4,
                   {"+60", "-60", "+60"}, {0, 1}},
        PolicyCase{"GlitchAvoiderPicksReleasedHolder", Manager::GlitchAvoider, 4,
                   {"+60", "-60", "+60", "+60"}, {0, 1, 0}},
        // Two sounding holders of the note while every voice is busy: the first holder, not
        // the one with the smaller stamp.
        PolicyCase{"GlitchAvoiderAllBusyTakesFirstHolder", Manager::GlitchAvoider, 3,
                   {"+60", "-60", "+60", "+60", "+62", "+60"}, {0, 1, 0, 2, 0}},
        PolicyCase{"RoundRobinWraps", Manager::RoundRobin, 3, {"+60", "+62", "+64", "+65"},
                   {0, 1, 2, 0}},
        PolicyCase{"RoundRobinSkipsBusyVoices", Manager::RoundRobin, 3,
                   {"+60", "+62", "-62", "+64", "+65"}, {0, 1, 2, 1}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PolyphonyManager, StartsSmartWithEightVoices) {
  EXPECT_EQ(manager().voice_allocation_type.getDisplayText(), "Smart");
  EXPECT_EQ(manager().voiceCount(), 8);
  EXPECT_EQ(manager().polyphony.getUnit(), parameter_unit::Unitless);
  ModuleRecord* record = bound.record();
  // The order in the record's parameter list is checked too: allocation type first, polyphony
  // last.
  EXPECT_EQ(record->parameters->first->parameter, &manager().voice_allocation_type);
  EXPECT_EQ(record->parameters->last->parameter, &manager().polyphony);
  for (int n = 1; n <= record->output_count; ++n)
    ASSERT_TRUE(record->outputs[n - 1]->carries_events) << n;
  EXPECT_TRUE(record->inputs[0]->carries_events);
}

TEST_F(PolyphonyManager, StolenVoiceIsReleasedOneFrameBeforeTheNewNote) {
  configure(Manager::Smart, 4);
  play(notes({"+60", "+62", "+64", "+65", "+67"}));
  // The fifth step falls on frame 8 with all four voices held. Voice 0 has the oldest note, so it
  // gets its release at 8 with velocity 0 and the new note at 9.
  EXPECT_EQ(out(1), (std::vector<std::string>{on(60, 100, 0), off(60, 0, 8), on(67, 100, 9)}));
}

// A note that ends, or gives way to the next, at the frame its voice was taken for it reaches
// the voice after its own note-on, which comes a frame late: a note-off first would leave the
// voice sounding a note nobody holds.
TEST_F(PolyphonyManager, AVoiceNeverGetsANotesOffBeforeItsOn) {
  struct Case {
    const char* label;
    int voices;
    std::vector<MidiEvent> events;
    std::vector<std::string> voiceOne;
  };
  // In the mono case, 62 arrives at frame 8 but is sent at 9. When 64 replaces it at the same
  // input frame, the release of 62 therefore has to move to 9 as well, behind its note-on.
  const Case cases[] = {
      {"stolen voice, note ended at once", 2,
       {{0, 0x90, 60, 100, 0, 0}, {2, 0x90, 62, 100, 0, 0}, {10, 0x90, 64, 100, 0, 0},
        {10, 0x80, 64, 0, 0, 0}},
       {on(60, 100, 0), off(60, 0, 10), on(64, 100, 11), off(64, 64, 11)}},
      {"mono, two notes at one frame", 1,
       {{0, 0x90, 60, 100, 0, 0}, {8, 0x90, 62, 100, 0, 0}, {8, 0x90, 64, 100, 0, 0}},
       {on(60, 100, 0), off(60, 64, 8), on(62, 100, 9), off(62, 64, 9), on(64, 100, 9)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both cases run on one manager. The first leaves 62 sounding on the second voice, and the
    // change to one voice releases it on output 2, so the events compared on output 1 are not
    // disturbed.
    configure(Manager::Smart, c.voices);
    play(c.events);
    EXPECT_EQ(out(1), c.voiceOne);
  }
}

TEST_F(PolyphonyManager, NoteOffVelocityZeroIsPassedOnAs64) {
  configure(Manager::Smart, 4);
  // The two note-offs differ in velocity: 0 is replaced by 64, while 20 passes through unchanged.
  play({{0, 0x90, 60, 100, 0, 0}, {1, 0x90, 62, 100, 0, 0}, {3, 0x80, 60, 0, 0, 0},
        {4, 0x80, 62, 20, 0, 0}});
  EXPECT_EQ(out(1), (std::vector<std::string>{on(60, 100, 0), off(60, 64, 3)}));
  EXPECT_EQ(out(2), (std::vector<std::string>{on(62, 100, 1), off(62, 20, 4)}));
}

TEST_F(PolyphonyManager, PolyphonyChangeReleasesEverySoundingVoice) {
  configure(Manager::RoundRobin, 8);
  // Seven notes fill voices 0 to 6, so more voices sound than the four that remain after the
  // change. Those above the new count must be released as well.
  play(notes({"+60", "+61", "+62", "+63", "+64", "+65", "+66"}));
  set(Manager::PolyphonyId, 4);
  // The releases come at frame 0, before the new note at 5. The rotation carries on from the seven
  // notes already given out: 7 mod 4 is 3, so note 70 goes to voice 3, which is output 4.
  play({{5, 0x90, 70, 100, 0, 0}});
  for (int output = 1; output <= 7; ++output) {
    SCOPED_TRACE(output);
    // Output n was given note 59 + n in the first block.
    const std::string released = off(59 + output, 64, 0);
    if (output == 4) EXPECT_EQ(out(output), (std::vector<std::string>{released, on(70, 100, 5)}));
    else EXPECT_EQ(out(output), (std::vector<std::string>{released}));
  }
  // The released notes no longer count as active, which leaves just note 70.
  EXPECT_EQ(manager().activeCount, 1);
}

TEST_F(PolyphonyManager, MonoModeGivesTheLastHeldNotePriority) {
  configure(Manager::Smart, 1);
  play({{0, 0x90, 60, 100, 0, 0}, {10, 0x90, 64, 90, 0, 0}, {20, 0x80, 64, 30, 0, 0}});
  // When 64 ends, 60 is still held and sounds again. It returns with velocity 90, that of the
  // latest note-on, and not with its own 100. The return shares frame 20 with the release, whereas
  // the change to 64 put the new note one frame after it.
  EXPECT_EQ(out(1), (std::vector<std::string>{on(60, 100, 0), off(60, 64, 10), on(64, 90, 11),
                                              off(64, 64, 20), on(60, 90, 20)}));
  EXPECT_TRUE(out(2).empty());
  // Key pressure follows the sounding note only.
  const MidiEvent pressure{1, 0xA0, 60, 40, 0, 0};
  // The same key pressure is sent twice: at frame 1 note 60 sounds and it passes, at frame 5 the
  // note has ended and it is dropped.
  play({pressure, {3, 0x80, 60, 0, 0, 0}, {5, 0xA0, 60, 40, 0, 0}});
  EXPECT_EQ(out(1), (std::vector<std::string>{text(pressure), off(60, 64, 3)}));
  // -1 means that no note sounds in mono mode.
  EXPECT_EQ(manager().monoNote, -1);
}

TEST_F(PolyphonyManager, OtherMessagesReachTheVoicesInUse) {
  configure(Manager::Smart, 3);
  const MidiEvent controller{1, 0xB0, 7, 100, 0, 0};
  const MidiEvent otherChannel{2, 0xB1, 7, 100, 0, 0};
  const MidiEvent pressure{4, 0xA0, 62, 50, 0, 0};
  play({{0, 0x90, 60, 100, 0, 0}, controller, otherChannel, {3, 0x90, 62, 100, 0, 0}, pressure});
  for (int output = 1; output <= 3; ++output) {
    const std::vector<std::string> texts = out(output);
    // The controller reaches each of the three voices in use once, the third one included although
    // it has no note. The same message on the second channel reaches none of them.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text(controller)), 1) << output;
    EXPECT_EQ(std::count(texts.begin(), texts.end(), text(otherChannel)), 0) << output;
  }
  EXPECT_TRUE(out(4).empty());
  // Key pressure goes to the voice that holds its note: 62 is on voice 1, so output 2 ends with it
  // and output 1 does not.
  EXPECT_EQ(out(2).back(), text(pressure));
  EXPECT_NE(out(1).back(), text(pressure));
}

TEST_F(PolyphonyManager, EventsAtOrPastTheBlockEndStayUntouched) {
  // A block of 16 frames covers 0 to 15, so the event at 16 is the first one outside it.
  play({{3, 0x90, 60, 100, 0, 0}, {16, 0x90, 62, 100, 0, 0}, {20, 0xB0, 1, 1, 0, 0}}, 16);
  EXPECT_EQ(voicesOfNoteOns(), std::vector<int>{0});
  // The manager reads its input without removing anything, so the buffer still holds the three
  // events after the block.
  EXPECT_EQ(bound.inputEvents(1).size(), 3u);
}

TEST_F(PolyphonyManager, WakesTheGroupOfTheVoiceItGivesANote) {
  TimeSaverChain mono{100, 0.001f, 0, false, nullptr, 0, nullptr};
  // The counter and the chains point at each other, so the vector gets its full size here and must
  // not grow afterwards, or those pointers would dangle.
  std::vector<TimeSaverChain> groups(4, TimeSaverChain{50, 0.001f, 0, false, nullptr, 0, nullptr});
  TimeSaverCounter counter{groups.data(), 0, 4, &mono};
  for (TimeSaverChain& group : groups) group.counter = &counter;
  ModuleRecord* record = bound.record();
  EXPECT_EQ(record->supports_request(record, kCapabilityPolyCpuTimeSaver), 1);
  EXPECT_EQ(record->supports_request(record, kCapabilityCpuTimeSaver), 0);
  // The plain time-saver request is refused even with a valid chain, in line with the 0 that
  // supports_request gives for it. The polyphonic form is the one accepted.
  EXPECT_EQ(record->special_request(record, kCapabilityCpuTimeSaver, &mono), 0);
  ASSERT_EQ(record->special_request(record, kCapabilityPolyCpuTimeSaver, &counter), 1);

  configure(Manager::Smart, 4);
  play(notes({"+60", "+62", "+64"}));
  // The notes go to voices 0 to 2, so just those three groups wake and the fourth stays asleep.
  // The mono chain wakes along with them.
  for (int v = 0; v < 4; ++v) EXPECT_EQ(groups[v].active, v < 3) << v;
  EXPECT_EQ(groups[0].hold_count, 50);
  EXPECT_EQ(counter.awake_count, 3);
  EXPECT_TRUE(mono.active);

  // Puts group 0 to sleep by hand. awake_count drops from 3 to 2 with it so that flag and count
  // agree before the mono path has to wake the group again.
  groups[0].active = false;
  counter.awake_count = 2;
  configure(Manager::Smart, 1);
  play(notes({"+60"}));
  EXPECT_TRUE(groups[0].active);
}

TEST_F(PolyphonyManager, VoiceCountStaysWithinOneTo128) {
  for (float polyphony : {0.0f, -5.0f, 500.0f}) {
    SCOPED_TRACE(polyphony);
    configure(Manager::RoundRobin, 4);
    // Sets the parameter object directly, past the record, so the bound on the count cannot come
    // from message handling. 0 and -5 both give one voice, 500 gives 128.
    manager().polyphony.setValue(polyphony);
    EXPECT_EQ(manager().voiceCount(), polyphony > 0 ? 128 : 1);
    play(notes({"+60", "+62", "-60", "-62"}));
    // Playing at the limits also has to produce notes, since a count of 0 would leave no voice to
    // choose.
    EXPECT_FALSE(voicesOfNoteOns().empty());
  }
}

TEST_F(PolyphonyManager, AFullBlockAllocatesNothing) {
  // With a single voice each new note also has to release the one before, so everything lands on
  // output 1 and fills it.
  configure(Manager::Smart, 1);
  std::vector<MidiEvent> crowded;
  for (uint32_t i = 0; i < MidiEventBuffer::inlineCapacity; ++i)
    crowded.push_back({i % 1024, 0x90, static_cast<uint8_t>(i % 128), 100, 0, 0});
  bound.inputEvents(1).clear();
  for (const MidiEvent& e : crowded) bound.inputEvents(1).append(e);
  // The counter starts after the vector and the input buffer are filled, so it sees just what
  // process allocates. This is also why the test does not use play.
  AllocationCounter counter;
  bound.process(1024);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_FALSE(bound.outputEvents(1).onHeap());
  // Full, and past that the release of each of the 128 keys that the single voice let go.
  EXPECT_EQ(bound.outputEvents(1).size(), MidiEventBuffer::inlineCapacity + 128);
}

TEST(PolyphonyCreators, RowCreatesTheManager) {
  const ClassCreatorTable table{polyphony_class_creator_rows()};
  const ClassCreatorRow* row = table.find("midi_polyphony_manager");
  // Stops the test here on a missing row, because the lines below read through the pointer.
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->className, "MidiPolyphonyManagerModule");
  EXPECT_EQ(row->inputs, 1);
  EXPECT_EQ(row->outputs, 128);
  EXPECT_EQ(row->subsystem, 2);
  EXPECT_EQ(row->reachedThrough, unsigned{kReachCustom});
  // The creation text gives the sampling rate first and the record's name last; "manager" comes
  // back as the name below.
  ModuleRecord* record = row->creator("44100 1024 manager");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->input_count, 1);
  EXPECT_EQ(record->output_count, 128);
  EXPECT_STREQ(record->type_key, "midi_polyphony_manager");
  EXPECT_STREQ(record->name, "manager");
  // The record belongs to the caller, who frees it before the pointer is used for the next one.
  module_free(record);
  // The creator function can also be called without the table, and the 48000 in its text reaches
  // the module as the sampling rate.
  record = create_midi_polyphony_manager("48000 1024 other");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Bridge::object(record)->samplingRate, 48000u);
  module_free(record);
}

}  // namespace
