// The string-channel conventions: note-off forms, the order of one instant's events and the
// time floor of a detector's string output.
#include <gtest/gtest.h>

#include <vector>

#include "modules/strumming/string_channels.h"

namespace {

using namespace strings;

// A release can reach the string code in two forms, depending on how the buffer stored it.
// is_note_off must accept both and is_note_on must refuse velocity 0, or a release would count as
// a new note.
TEST(StringChannels, BothNoteOffFormsReleaseTheNote) {
  MidiEventBuffer events;
  events.insert(0, status_of(0x90, 1), 60, 0);  // stored as 0x80 velocity 64
  events.insert(0, status_of(0x90, 3), 60, 0);  // stays a note on with velocity 0
  events.insert(0, status_of(0x90, 3), 60, 90);
  // Reading by index relies on events of equal time keeping the order in which they were inserted.
  EXPECT_EQ(events.at(0).status, 0x80);
  EXPECT_EQ(events.at(0).data2, 64);
  EXPECT_EQ(events.at(1).status, 0x92);
  EXPECT_TRUE(is_note_off(events.at(0)));
  EXPECT_TRUE(is_note_off(events.at(1)));
  EXPECT_FALSE(is_note_on(events.at(1)));
  EXPECT_TRUE(is_note_on(events.at(2)));
  EXPECT_FALSE(is_note_off(events.at(2)));
}

TEST(StringChannels, PlayedNotesKeyswitchesAndPedal) {
  const struct {
    int note;
    // Keyswitches are 0 to 22 and played notes 40 to 127. The rows test both edges, the gap from
    // 23 to 39 that belongs to neither, and numbers outside the MIDI range.
    bool played, keyswitch;
  } notes[] = {{0, false, true},   {22, false, true},  {23, false, false}, {39, false, false},
               {40, true, false},  {127, true, false}, {128, false, false}, {-1, false, false}};
  for (const auto& n : notes) {
    EXPECT_EQ(counts_as_played(n.note), n.played) << n.note;
    EXPECT_EQ(is_keyswitch_note(n.note), n.keyswitch) << n.note;
  }
  EXPECT_FALSE(pedal_down(63));
  EXPECT_TRUE(pedal_down(64));
  EXPECT_EQ(channel_of_string(0), 1);
  // Channels count from 1 but the status stores them from 0: string 5 is channel 6, giving 0x90 +
  // 5.
  EXPECT_EQ(status_of(0x90, channel_of_string(5)), 0x95);
  EXPECT_EQ(status_of(0xB0, kCommandChannel), 0xB6);
}

TEST(StringChannels, OpenStringsAreStandardTuningHighEFirst) {
  const int expected[kStringCount] = {64, 59, 55, 50, 45, 40};
  for (int i = 0; i < kStringCount; ++i) EXPECT_EQ(kOpenNote[i], expected[i]);
  EXPECT_EQ(kLowestPlayedNote, kOpenNote[kStringCount - 1]);
}

struct Ev {
  uint32_t time;
  uint8_t status, data1;
};

std::vector<Ev> sorted(const std::vector<Ev>& in) {
  MidiEventBuffer events;
  // The fixed value 64 keeps the note-ons from being taken for releases, as velocity 0 would be.
  for (const Ev& e : in) events.insert(e.time, e.status, e.data1, 64);
  sort_string_output(events);
  std::vector<Ev> out;
  for (uint64_t i = 0; i < events.size(); ++i)
    out.push_back({events.at(i).time, events.at(i).status, events.at(i).data1});
  return out;
}

// Notes must come before the strum, or it would strike the strings with their previous notes.
TEST(StringChannels, StringNotesGoAheadOfTheStrumAtTheSameInstant) {
  const uint8_t cc7 = status_of(0xB0, kCommandChannel);
  // A strum passed on from upstream, then the voicing of the same instant.
  const std::vector<Ev> in = {{10, cc7, kStrumDown}, {10, 0xE6, 0},  // pitch bend, same time
                              {10, 0x90, 64},        {10, 0x91, 59},
                              {10, cc7, kBassStrings}, {10, cc7, kPluckedString},
                              {11, cc7, kStrumUp},   {11, 0x92, 55}};
  const std::vector<Ev> out = sorted(in);
  // Within frame 10 the order is notes, bass and plucked-string commands, then the strum and the
  // bend in their original order. In frame 11 the note 55 likewise passes the strum.
  const std::vector<int> data1 = {64, 59, kBassStrings, kPluckedString, kStrumDown, 0, 55,
                                  kStrumUp};
  ASSERT_EQ(out.size(), data1.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].data1, data1[i]) << i;
  EXPECT_EQ(out[4].status, cc7);
  EXPECT_EQ(out[5].status, 0xE6);
}

// The strum at 5 stays ahead of the note at 6, since sorting moves events just within one instant.
TEST(StringChannels, EventsOfOtherTimesStayWhereTheyAre) {
  const uint8_t cc7 = status_of(0xB0, kCommandChannel);
  const std::vector<Ev> in = {{5, cc7, kStrumDown}, {6, 0x90, 64}};
  const std::vector<Ev> out = sorted(in);
  EXPECT_EQ(out[0].data1, kStrumDown);
  EXPECT_EQ(out[1].data1, 64);
}

TEST(StringChannels, TimeFloorKeepsStringOutputInOrderAcrossBlocks) {
  StringTimeFloor floor;
  EXPECT_EQ(floor.later(-5), -5);  // nothing sent yet: no floor
  floor.sent(300);
  EXPECT_EQ(floor.later(100), 300);
  EXPECT_EQ(floor.later(400), 400);
  // Times are relative to the block, so the floor moves back by its length: 300 - 256 = 44.
  floor.endBlock(256);
  EXPECT_EQ(floor.last(), 44);
  EXPECT_EQ(floor.later(0), 44);
  // With nothing sent the marker must survive the end of a block. Subtracting from it would turn
  // it into a real floor.
  StringTimeFloor idle;
  idle.endBlock(256);
  EXPECT_EQ(idle.last(), StringTimeFloor::kNone);
}

}  // namespace
