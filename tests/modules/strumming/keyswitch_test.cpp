// The keyswitch tracker and the first keyswitch module, event by event: what goes to the played
// output, what becomes a command, the latch, hold and alternate-strum switches, the octave and
// the pedal's two behaviours.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/keyswitch_module.h"
#include "modules/strumming/keyswitch_tracker.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"

namespace {

// The time is fixed at 0, as the tracker tests that use this look only at the status and data
// bytes. Each int is cut to its low 8 bits.
MidiEvent event(int status, int d1, int d2) {
  return MidiEvent{0, static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                   static_cast<uint8_t>(d2), 0, 0.0f};
}

TEST(KeyswitchTracker, FollowsTheKeyswitchChannelOnly) {
  // The array holds one velocity per keyswitch, 0 meaning off. All the calls below share it, so
  // their order matters: each expected answer depends on what the earlier calls left on.
  KeyswitchTracker::State state = {};
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 4, 33)), 4);
  EXPECT_EQ(state[4], 33);
  // Repeating the stored velocity changes nothing and gives -1, whereas the next call's 50 in
  // place of 33 counts as a change.
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 4, 33)), -1);
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 4, 50)), 4);  // a new velocity
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x90, 7, 33)), -1);  // channel 1
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 23, 33)), -1);  // not a keyswitch
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 7, 90)), 7);
  // Keys 4 and 7 are both on here, so no single number can name the change and the special value
  // comes back. With nothing on, the next all-sound-off gives -1, and with key 4 alone on it gives
  // 4.
  EXPECT_EQ(KeyswitchTracker::update(state, event(0xB7, 123, 0)), KeyswitchTracker::kSeveralChanged);
  EXPECT_EQ(state[4] + state[7], 0);
  EXPECT_EQ(KeyswitchTracker::update(state, event(0xB7, 120, 0)), -1);
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 4, 1)), 4);
  EXPECT_EQ(KeyswitchTracker::update(state, event(0xB7, 120, 0)), 4);
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 9, 1)), 9);
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x87, 9, 64)), 9);
  // A note-on with velocity 0 is a release in MIDI. Key 9 was released one call earlier, so there
  // is nothing left to change.
  EXPECT_EQ(KeyswitchTracker::update(state, event(0x97, 9, 0)), -1);  // already off
}

TEST(KeyswitchTracker, MovesKeyswitchNotesAheadOfTheirInstant) {
  MidiEventBuffer buffer;
  fill(buffer, {{3, 0xB0, 7, 1},
                {3, 0x90, 60, 100},
                {3, 0xB0, 8, 2},
                {3, 0x90, 5, 90},
                {3, 0x82, 6, 64},
                {4, 0x90, 9, 90}});
  KeyswitchTracker::moveKeyswitchNotesFirst(buffer);
  // Notes 5 and 6 go in where note 60 stood, in their own order and whatever their channel.
  // Controller 7 came before note 60 and keeps its place, and note 9 stays at time 4 because
  // nothing moves across instants.
  EXPECT_EQ(events_of(buffer), (Events{{3, 0xB0, 7, 1},
                                       {3, 0x90, 5, 90},
                                       {3, 0x82, 6, 64},
                                       {3, 0x90, 60, 100},
                                       {3, 0xB0, 8, 2},
                                       {4, 0x90, 9, 90}}));
}

class Keyswitch : public ::testing::Test {
protected:
  void SetUp() override {
    rig = std::make_unique<RecordRig>(
        StandardModuleBridge<DrevikKeyswitchModule>::create("44100 1024 k"));
    ASSERT_NE(rig->record(), nullptr);
  }
  // One block; answers the played output, the commands are left in `commands`.
  Events pass(const Events& in, int frames = 256) {
    // fill empties the input first and the outputs are cleared before the block runs, so the lists
    // read below hold this block's events alone. The module itself keeps its latches and held keys
    // from one pass to the next.
    fill(rig->inputEvents(1), in);
    rig->clearOutputs();
    rig->process(frames);
    commands = events_of(rig->outputEvents(2));
    return events_of(rig->outputEvents(1));
  }
  // Plays the keys one a block and gathers the commands.
  Events commandsOf(const Events& keys) {
    Events all;
    for (const Event& key : keys) {
      // pass overwrites the commands, so they are gathered after every key. With one key a block,
      // the gathered order shows which key caused which command, even though the keys all carry
      // time 0.
      pass({key});
      all.insert(all.end(), commands.begin(), commands.end());
    }
    return all;
  }

  std::unique_ptr<RecordRig> rig;
  Events commands;
};

// Channel 1 notes up to 22 move to channel 8 and note 23 is dropped. Bends, pressure and
// controllers of channel 1 move to channel 7, but the pedal stays. Controllers 120 and 123 go
// through on their own channel and are repeated on channel 8, so the keyswitches are released too.
TEST_F(Keyswitch, RoutesEachEventByChannelNoteAndSwitches) {
  // The octave adds 12, so 30 becomes 42, while 116 stays put because 128 is no MIDI note. With
  // the module switched off, notes keep both pitch and channel whatever the octave says, yet bends
  // and controllers still move to channel 7.
  const struct {
    int onOff;
    int octave;
    Event in;
    Events played;
  } cases[] = {
      {1, 0, {5, 0x90, 10, 80}, {{5, 0x97, 10, 80}}},
      {1, 0, {5, 0x90, 22, 80}, {{5, 0x97, 22, 80}}},
      {1, 0, {5, 0x80, 22, 0}, {{5, 0x87, 22, 0}}},
      {1, 0, {5, 0x90, 23, 80}, {}},
      {1, 0, {5, 0x90, 60, 80}, {{5, 0x90, 60, 80}}},
      {1, 0, {5, 0x91, 10, 80}, {}},  // other channels' low notes fall under the octave rule
      {1, 1, {5, 0x90, 30, 80}, {{5, 0x90, 42, 80}}},
      {1, 1, {5, 0x91, 116, 80}, {{5, 0x91, 116, 80}}},
      {1, 1, {5, 0x90, 27, 80}, {}},
      {1, 1, {5, 0xA0, 50, 9}, {{5, 0xA0, 62, 9}}},
      {1, 0, {5, 0xE0, 1, 70}, {{5, 0xE6, 1, 70}}},
      {1, 0, {5, 0xD0, 40, 0}, {{5, 0xD6, 40, 0}}},
      {1, 0, {5, 0xB0, 1, 33}, {{5, 0xB6, 1, 33}}},
      {1, 0, {5, 0xE2, 1, 70}, {{5, 0xE2, 1, 70}}},
      {1, 0, {5, 0xB0, 64, 127}, {{5, 0xB0, 64, 127}}},
      {1, 0, {5, 0xB0, 123, 0}, {{5, 0xB0, 123, 0}, {5, 0xB7, 123, 0}}},
      {1, 0, {5, 0xB1, 120, 0}, {{5, 0xB1, 120, 0}, {5, 0xB7, 120, 0}}},
      // Channel 12 once became a program change.
      {1, 0, {5, 0xBB, 123, 0}, {{5, 0xBB, 123, 0}, {5, 0xB7, 123, 0}}},
      {1, 0, {5, 0xF8, 0, 0}, {{5, 0xF8, 0, 0}}},
      {0, 0, {5, 0x90, 10, 80}, {{5, 0x90, 10, 80}}},
      {0, 0, {5, 0x90, 72, 80}, {{5, 0x90, 72, 80}}},
      {0, 1, {5, 0x90, 30, 80}, {{5, 0x90, 30, 80}}},
      {0, 0, {5, 0xE0, 1, 70}, {{5, 0xE6, 1, 70}}},
      {0, 0, {5, 0xB0, 1, 33}, {{5, 0xB6, 1, 33}}},
  };
  for (const auto& c : cases) {
    // Called by hand to get a new module for each row, so that no setting or held note carries
    // over to the next.
    SetUp();
    rig->setInt(kOnOffParameterId, c.onOff);
    rig->setInt(DrevikKeyswitchModule::kOctaveId, c.octave);
    // Spending a block on the switch keeps its message out of the list compared with c.played.
    pass({});  // the octave switch's all-notes-off
    SCOPED_TRACE(testing::Message() << std::get<1>(c.in) << " " << std::get<2>(c.in));
    EXPECT_EQ(pass({c.in}), c.played);
    EXPECT_TRUE(commands.empty());
  }
}

TEST_F(Keyswitch, TakesTheKeyswitchOfAnInstantFirstAndLeavesLaterEvents) {
  // Note 5 overtakes note 60 although it was entered second. The block is 256 frames long, so the
  // note at 300 lies beyond its end and is not among the output.
  EXPECT_EQ(pass({{7, 0x90, 60, 90}, {7, 0x90, 5, 90}, {300, 0x90, 6, 90}}),
            (Events{{7, 0x97, 5, 90}, {7, 0x90, 60, 90}}));
}

TEST_F(Keyswitch, StrumKeysLatchAndCancel) {
  // Controllers 16 to 29 carry the key's velocity, and 54 ends a latch. In the second row key 73
  // sends 54 before its own 18, so the later release of 72 has nothing to end. In the fourth row
  // keys 76 and 77 share the hold on controller 55: it goes to 1 with the first key down and to 0
  // only when the last one is up.
  const struct {
    Events keys;
    Events commands;
  } cases[] = {
      {{{0, 0x90, 72, 100}, {0, 0x80, 72, 0}}, {{0, 0xB6, 16, 100}, {0, 0xB6, 54, 0}}},
      {{{0, 0x90, 72, 100}, {0, 0x90, 73, 90}, {0, 0x80, 72, 0}, {0, 0x80, 73, 0}},
       {{0, 0xB6, 16, 100}, {0, 0xB6, 54, 0}, {0, 0xB6, 18, 90}}},
      // A key that does not latch cancels the latch before its command.
      {{{0, 0x90, 74, 100}, {0, 0x90, 79, 60}, {0, 0x80, 74, 0}},
       {{0, 0xB6, 17, 100}, {0, 0xB6, 54, 0}, {0, 0xB6, 25, 60}}},
      {{{0, 0x90, 76, 100}, {0, 0x90, 77, 90}, {0, 0x80, 76, 0}, {0, 0x80, 77, 0}},
       {{0, 0xB6, 55, 1}, {0, 0xB6, 22, 100}, {0, 0xB6, 23, 90}, {0, 0xB6, 55, 0}}},
      {{{0, 0x90, 85, 100}, {0, 0x80, 85, 0}}, {}},
      {{{0, 0x90, 71, 100}, {0, 0x80, 71, 0}}, {{0, 0xB6, 56, 1}, {0, 0xB6, 56, 0}}},
      // The controllers of keys 75, 78, 80..84.
      {{{0, 0x90, 75, 1}, {0, 0x90, 78, 2}, {0, 0x90, 80, 3}, {0, 0x90, 81, 4}, {0, 0x90, 82, 5},
        {0, 0x90, 83, 6}, {0, 0x90, 84, 7}},
       {{0, 0xB6, 19, 1}, {0, 0xB6, 54, 0}, {0, 0xB6, 20, 2}, {0, 0xB6, 54, 0}, {0, 0xB6, 21, 3},
        {0, 0xB6, 54, 0}, {0, 0xB6, 26, 4}, {0, 0xB6, 29, 5}, {0, 0xB6, 27, 6},
        {0, 0xB6, 28, 7}}},
  };
  for (const auto& c : cases) {
    SetUp();
    EXPECT_EQ(commandsOf(c.keys), c.commands);
  }
}

TEST_F(Keyswitch, AllNotesOffReleasesEverySwitch) {
  pass({{0, 0x90, 76, 100}, {1, 0x90, 71, 100}, {2, 0x90, 72, 100}});
  pass({{9, 0xB0, 123, 0}});
  // The three releases come at the time of the all-notes-off, in the order latch, alternate strum,
  // hold, which is not the order in which the keys went down.
  EXPECT_EQ(commands, (Events{{9, 0xB6, 54, 0}, {9, 0xB6, 56, 0}, {9, 0xB6, 55, 0}}));
  commandsOf({{0, 0x80, 72, 0}, {0, 0x80, 76, 0}, {0, 0x80, 71, 0}});
  EXPECT_TRUE(commands.empty());
}

TEST_F(Keyswitch, AltStrumPedalAndKey71ShareOneSwitch) {
  rig->setInt(DrevikKeyswitchModule::kPedalBehaviourId, DrevikKeyswitchModule::kAltStrum);
  // An empty block lets the new behaviour take effect before the pedal moves.
  pass({});
  EXPECT_EQ(pass({{3, 0xB0, 64, 127}}), Events{});
  EXPECT_EQ(commands, (Events{{3, 0xB6, 56, 1}}));
  // The pedal already has the switch on, so key 71 adds no command. Lifting the pedal sends
  // nothing either, because key 71 still holds the switch; only its release turns it off.
  EXPECT_EQ(commandsOf({{0, 0x90, 71, 90}, {0, 0xB0, 64, 0}}), Events{});
  EXPECT_EQ(commandsOf({{4, 0x80, 71, 0}}), (Events{{4, 0xB6, 56, 0}}));
}

TEST_F(Keyswitch, SwitchingThePedalBehaviourLeavesNothingHeld) {
  const int id = DrevikKeyswitchModule::kPedalBehaviourId;
  pass({{0, 0xB0, 64, 127}});  // held in Hold Chord mode: passed on
  rig->setInt(id, DrevikKeyswitchModule::kAltStrum);
  // The sustain passed on earlier has to be lifted here, since in Alt Strum the pedal's own
  // release no longer reaches the played output. As the pedal is still down, it turns the
  // alternate strum on at once.
  EXPECT_EQ(pass({}), (Events{{0, 0xB0, 64, 0}}));
  EXPECT_EQ(commands, (Events{{0, 0xB6, 56, 1}}));
  // Back to Hold Chord with the pedal still down: it presses the sustain again.
  rig->setInt(id, DrevikKeyswitchModule::kHoldChord);
  EXPECT_EQ(pass({}), (Events{{0, 0xB0, 64, 127}}));
  EXPECT_EQ(commands, (Events{{0, 0xB6, 56, 0}}));
  pass({{0, 0xB0, 64, 0}});
  rig->setInt(id, DrevikKeyswitchModule::kAltStrum);
  EXPECT_EQ(pass({}), Events{});
  rig->setInt(id, DrevikKeyswitchModule::kHoldChord);
  // With the pedal up, the return to Hold Chord sends its present position, 0, and no command, as
  // the alternate strum was not on.
  EXPECT_EQ(pass({}), (Events{{0, 0xB0, 64, 0}}));
  EXPECT_TRUE(commands.empty());
}

TEST_F(Keyswitch, TheOctaveSwitchEndsThePlayedNotesOnce) {
  rig->setInt(DrevikKeyswitchModule::kOctaveId, 1);
  // The all-notes-off comes at 0, ahead of the first shifted note: whatever sounds at the old
  // pitch ends before key 50 comes to mean 62. The empty block after it shows that the message is
  // sent once per switch.
  EXPECT_EQ(pass({{4, 0x90, 50, 90}}), (Events{{0, 0xB0, 123, 0}, {4, 0x90, 62, 90}}));
  EXPECT_EQ(pass({}), Events{});
}

TEST_F(Keyswitch, StateRoundTripsAndABlockAllocatesNothing) {
  rig->setInt(DrevikKeyswitchModule::kOctaveId, 1);
  rig->setInt(DrevikKeyswitchModule::kPedalBehaviourId, 1);
  const std::string text = rig->saveState();
  // The whole text is compared, so renaming or reordering a parameter fails here.
  EXPECT_EQ(text, "   on_off 1\n   is_8va 1\n   hold_pedal_behaviour 1\n");
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  RecordRig loaded(StandardModuleBridge<DrevikKeyswitchModule>::create("44100 1024 k"));
  ASSERT_EQ(loaded.loadState(text + "}"), 0);
  EXPECT_EQ(loaded.saveState(), text);
  // This block takes up the pending octave and pedal changes, so the measured one holds ordinary
  // playing only.
  pass({});
  Events keys;
  // The notes run from 40 to 99 and repeat, so both played notes and the strum keys from 71 up are
  // exercised.
  for (unsigned t = 0; t < 200; ++t) keys.emplace_back(t, 0x90, 40 + t % 60, 90);
  fill(rig->inputEvents(1), keys);
  rig->clearOutputs();
  // The counter starts after the test's own lists are built and copied in, as those allocate.
  AllocationCounter counter;
  rig->process(256);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
