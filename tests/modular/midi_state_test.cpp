// The synth's MIDI input state: channel records and their uses, the per-channel summaries of a
// block and the iterator over the controllers changed in it.
#include "modular/midi_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "tests/modular/synth_harness.h"

namespace {

// Each test gets its own state, made before the body runs and freed by the smart pointer, so uses
// and events never leak between tests. Events pile up in the current block until
// midi_state_clear_block is called.
class MidiStateTest : public ::testing::Test {
protected:
  MidiStatePtr state{create_midi_state()};

  // Passes the loose bytes and no whole event; the tests that need the event's further fields call
  // midi_state_add_event themselves.
  void add(unsigned time, int status, int data1, int data2) {
    midi_state_add_event(state.get(), time, status, data1, data2);
  }
  // Looks the record up afresh on each call, because releasing a channel's last use takes its
  // record away and a pointer kept from before would dangle.
  t_midi_channel* channel(int n) { return midi_state_get_channel(state.get(), n); }

  // Drains the iterator until it answers 0. Stopping earlier would leave it halfway, and the next
  // call would list only the rest.
  std::vector<std::tuple<int, int, int>> changes() {
    std::vector<std::tuple<int, int, int>> out;
    int c, k, v;
    while (midi_state_next_controller_change(state.get(), &c, &k, &v)) out.emplace_back(c, k, v);
    return out;
  }
};

// Channel 0 has a record because it is the selected channel, and 16 is the omni record, present
// even while omni is off. Numbers outside 0 to 16 answer null. The pitch of 8192 is the middle of
// the 14-bit bend range, so a fresh channel plays unbent.
TEST_F(MidiStateTest, FreshStateHoldsChannelZeroAndOmniOnly) {
  ASSERT_NE(channel(0), nullptr);
  ASSERT_NE(channel(16), nullptr);
  for (int n = 1; n <= 15; ++n) EXPECT_EQ(channel(n), nullptr) << n;
  EXPECT_EQ(channel(17), nullptr);
  EXPECT_EQ(channel(-1), nullptr);
  EXPECT_EQ(channel(0)->pitch, 8192);
  EXPECT_EQ(channel(16)->channel_number, 16);
  EXPECT_EQ(midi_state_selected_channel(state.get()), 0);
  EXPECT_EQ(midi_state_is_omni(state.get()), 0);
}

// Events are added out of order on purpose. The two at time 20 keep the order they came in, and
// the note-off's release velocity of 30 is stored as 0, so a reader of the notes can tell a
// note-off by its velocity alone.
TEST_F(MidiStateTest, NotesAreOrderedByTimeAndVelocityZeroIsANoteOff) {
  add(20, 0x90, 60, 100);
  add(5, 0x90, 61, 90);
  add(20, 0x80, 62, 30);
  add(10, 0x90, 63, 0);
  const t_midi_channel* record = channel(0);
  ASSERT_EQ(record->note_count, 4);
  const int expected[][3] = {{5, 61, 90}, {10, 63, 0}, {20, 60, 100}, {20, 62, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(record->notes[i].time, static_cast<unsigned>(expected[i][0]));
    EXPECT_EQ(record->notes[i].note, expected[i][1]);
    EXPECT_EQ(record->notes[i].velocity, expected[i][2]);
  }
  EXPECT_EQ(state->block_events.size(), 4u);
  EXPECT_EQ(state->block_events.at(0).time, 5u);
}

// Bend joins two 7-bit halves, low byte first: 0x7F + (0x7F << 7) = 16383, and slot 129 keeps the
// upper half, 127. Slot 128 holds channel pressure. The damper counts as pressed from 64 up, so 63
// leaves it off.
TEST_F(MidiStateTest, ControllerSummaries) {
  add(0, 0xE0, 0x00, 0x40);
  add(1, 0xE0, 0x7F, 0x7F);
  add(2, 0xB0, 64, 63);
  add(3, 0xB0, 1, 33);
  add(4, 0xB0, 2, 44);
  add(5, 0xD0, 100, 0);
  add(6, 0xB0, 120, 0);
  add(7, 0xB0, 123, 0);
  const t_midi_channel* record = channel(0);
  EXPECT_EQ(record->pitch, 16383);
  EXPECT_EQ(record->controllers[129], 127);
  EXPECT_EQ(record->damper_on, 0);
  EXPECT_EQ(record->modulation, 33);
  EXPECT_EQ(record->breath_control, 44);
  EXPECT_EQ(record->after_touch, 100);
  EXPECT_EQ(record->controllers[128], 100);
  EXPECT_EQ(record->all_sound_off, 1);
  EXPECT_EQ(record->all_sound_off_time, 6);
  EXPECT_EQ(record->all_notes_off_time, 7);
  // Bend is listed once however often it moves.
  EXPECT_EQ(record->changed_list[0], 129);
  // Eight events but seven controllers: 129, 64, 1, 2, 128, 120 and 123. The second bend finds its
  // changed flag already set.
  EXPECT_EQ(record->changed_count, 7);
  add(8, 0xB0, 64, 64);
  EXPECT_EQ(record->damper_on, 1);
  add(9, 0xE0, 0x00, 0x40);
  EXPECT_EQ(record->pitch, 8192);
  EXPECT_EQ(record->controllers[129], 64);
}

// The controller's value must outlive the block, as later blocks rely on it. The changed flags
// have to go together with the list, or a controller that moves again in the next block would not
// be listed.
TEST_F(MidiStateTest, ClearingABlockKeepsValuesAndDropsPerBlockData) {
  add(0, 0xB0, 7, 99);
  add(1, 0x90, 60, 100);
  add(2, 0xB0, 120, 0);
  midi_state_clear_block(state.get());
  const t_midi_channel* record = channel(0);
  EXPECT_EQ(record->controllers[7], 99);
  EXPECT_EQ(record->note_count, 0);
  EXPECT_EQ(record->has_events, 0);
  EXPECT_EQ(record->all_sound_off, 0);
  EXPECT_EQ(record->changed_count, 0);
  EXPECT_EQ(record->changed[7], 0);
  EXPECT_EQ(state->block_events.size(), 0u);
  EXPECT_TRUE(changes().empty());
}

// The event list keeps its capacity on the audio thread: the surplus is dropped and counted.
TEST_F(MidiStateTest, SurplusNotesAndEventsAreDroppedAndCounted) {
  // Of the 1100 note-ons the first 1024 fit and 1100 - 1024 = 76 are dropped. The channel's own
  // note list stops at the same number.
  for (int i = 0; i < 1100; ++i) add(static_cast<unsigned>(i), 0x90, i & 0x7F, 100);
  EXPECT_EQ(channel(0)->note_count, 1024);
  EXPECT_EQ(state->block_events.size(), 1024u);
  EXPECT_EQ(state->block_events.droppedEvents(), 76u);
}

// A block crowded with notes still ends each key: past the full list one note-off a key comes in
// (from any channel, for the omni record), a second of a key ends nothing more.
TEST_F(MidiStateTest, PastAFullListOfNotesEachKeyStillEnds) {
  // With omni on, record 16 gathers the notes of all channels while record 0 takes those of
  // channel 0 only. Each key gets 32 note-offs over the two rounds, yet each record grows by one
  // entry a key: 1024 + 128.
  midi_state_set_omni(state.get(), 1);
  for (int i = 0; i < 1100; ++i) add(static_cast<unsigned>(i), 0x90, i & 0x7F, 100);
  for (int round = 0; round < 2; ++round)
    for (int key = 0; key < 128; ++key)
      for (int channel = 0; channel < 16; ++channel) add(2000, 0x80 | channel, key, 0);
  for (int record : {0, 16}) {
    const t_midi_channel* summary = channel(record);
    ASSERT_EQ(summary->note_count, 1024 + 128) << record;
    for (int key = 0; key < 128; ++key) {
      EXPECT_EQ(summary->notes[1024 + key].note, key) << record;
      EXPECT_EQ(summary->notes[1024 + key].velocity, 0) << record;
    }
  }
  // Clearing the block also forgets which keys have ended, so a full list in the next block takes
  // the note-off of key 5 again.
  midi_state_clear_block(state.get());
  for (int i = 0; i < 1024; ++i) add(0, 0x90, i & 0x7F, 100);
  add(1, 0x80, 5, 0);
  EXPECT_EQ(channel(0)->note_count, 1025);
}

// Channel 3 needs a use first, or it would have no record to report. Its changes come before those
// of the omni record, each in the order they happened, with pressure listed as controller 128.
TEST_F(MidiStateTest, IteratorReportsOmniChangesTwiceThenRewinds) {
  midi_state_use_channel(state.get(), 3);
  midi_state_set_omni(state.get(), 1);
  add(0, 0xB3, 7, 90);
  add(1, 0xD3, 100, 0);
  using C = std::tuple<int, int, int>;
  const std::vector<C> expected = {{3, 7, 90}, {3, 128, 100}, {16, 7, 90}, {16, 128, 100}};
  EXPECT_EQ(changes(), expected);
  EXPECT_EQ(changes(), expected);  // started over after answering 0
}

// Omni is off here, so record 16 stays untouched as well.
TEST_F(MidiStateTest, EventsOfAnUnusedChannelReachOnlyTheEventList) {
  add(0, 0xB5, 7, 90);
  EXPECT_EQ(channel(5), nullptr);
  EXPECT_EQ(channel(16)->has_events, 0);
  EXPECT_EQ(state->block_events.size(), 1u);
}

// The release answers the number of uses left, and the record goes when that reaches 0.
TEST_F(MidiStateTest, UsesAreCounted) {
  midi_state_use_channel(state.get(), 5);
  midi_state_use_channel(state.get(), 5);
  EXPECT_EQ(midi_state_release_channel(state.get(), 5), 1);
  EXPECT_NE(channel(5), nullptr);
  EXPECT_EQ(midi_state_release_channel(state.get(), 5), 0);
  EXPECT_EQ(channel(5), nullptr);
}

// A release with no use to give back answers 0 and leaves the count at 0. If it went below, the
// next use would only bring it back to 0 and the channel would stay without a record.
TEST_F(MidiStateTest, ReleaseWithoutUseKeepsTheRecordOfOtherHolders) {
  EXPECT_EQ(midi_state_release_channel(state.get(), 16), 0);
  EXPECT_EQ(channel(16), nullptr);  // the creation use was the only one
  EXPECT_EQ(midi_state_release_channel(state.get(), 16), 0);
  midi_state_use_channel(state.get(), 16);
  EXPECT_NE(channel(16), nullptr);
  EXPECT_EQ(midi_state_release_channel(state.get(), 9), 0);
  midi_state_use_channel(state.get(), 9);
  EXPECT_NE(channel(9), nullptr);
  EXPECT_EQ(midi_state_release_channel(state.get(), 17), 0);
}

// The selection itself holds one use. Channel 0 has that one and the one taken here; selecting
// channel 2 moves the first, so the single release that follows is the last.
TEST_F(MidiStateTest, SelectingAChannelMovesItsUse) {
  midi_state_use_channel(state.get(), 0);
  midi_state_select_channel(state.get(), 2);
  EXPECT_EQ(midi_state_selected_channel(state.get()), 2);
  EXPECT_NE(channel(0), nullptr);
  EXPECT_NE(channel(2), nullptr);
  midi_state_release_channel(state.get(), 0);
  EXPECT_EQ(channel(0), nullptr);
}

// The loose bytes have no room for spare and value, so these show that the event itself was
// stored.
TEST_F(MidiStateTest, WholeEventIsStoredWhenGiven) {
  const MidiEvent event{4, 0xF0, 0x82, 1, 7, 0.5f};
  midi_state_add_event(state.get(), 4, 0xF0, 0x82, 1, &event);
  ASSERT_EQ(state->block_events.size(), 1u);
  EXPECT_EQ(state->block_events.at(0).spare, 7);
  EXPECT_EQ(state->block_events.at(0).value, 0.5f);
}

// Outside bytes come in held to 7 bits, whole events too; system exclusive and the engine's
// special events (status 0xF0) keep theirs.
TEST_F(MidiStateTest, DataBytesAreHeldToSevenBitsExceptInSystemExclusive) {
  // Holding to 7 bits keeps the low ones: 200 becomes 72, 130 becomes 2 and 0xC0 becomes 0x40. The
  // status plays no part for channel 3 or 1, which have no record, as the list takes their events
  // anyway.
  const struct {
    int status, data1, data2;
    bool whole;
    int held1, held2;
  } cases[] = {
      {0x90, 200, 255, false, 72, 127}, {0xB3, 130, 144, false, 2, 16},
      {0xF2, 0x85, 0x90, false, 5, 16}, {0x81, 0x80, 0xC0, true, 0, 0x40},
      {0xF0, 0x82, 0xFF, false, 0x82, 0xFF}, {0xF0, 0x80, 0x90, true, 0x80, 0x90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case starts from an empty block, so its event is the one at position 0.
    midi_state_clear_block(state.get());
    const MidiEvent event{3, uint8_t(c.status), uint8_t(c.data1), uint8_t(c.data2), 0, 0.0f};
    midi_state_add_event(state.get(), 3, c.status, c.data1, c.data2, c.whole ? &event : nullptr);
    ASSERT_EQ(state->block_events.size(), 1u);
    EXPECT_EQ(state->block_events.at(0).data1, c.held1);
    EXPECT_EQ(state->block_events.at(0).data2, c.held2);
  }
}

}  // namespace
