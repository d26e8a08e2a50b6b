// MIDI event kinds and channels, and the time-ordered event buffer: ordering, note-off
// normalisation, its fixed capacity, advancing to the next block and moving events.
#include "modular/midi_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/allocation_counter.h"

namespace {

std::vector<uint32_t> times(const MidiEventBuffer& buffer) {
  std::vector<uint32_t> out;
  for (uint64_t i = 0; i < buffer.size(); ++i) out.push_back(buffer.at(i).time);
  return out;
}

std::vector<int> tags(const MidiEventBuffer& buffer) {
  std::vector<int> out;
  for (uint64_t i = 0; i < buffer.size(); ++i) out.push_back(buffer.at(i).data1);
  return out;
}

MidiEventBuffer lettered(int n) {
  MidiEventBuffer buffer;
  for (int i = 0; i < n; ++i) buffer.insert(0, 0xB0, static_cast<uint8_t>('A' + i), 0);
  return buffer;
}

}  // namespace

TEST(MidiEvent, KindAndChannelByStatus) {
  struct Case {
    uint8_t status, data1;
    int kind, channel;
  };
  const Case cases[] = {
      {0x80, 0, 0, 0},    {0x9F, 60, 0, 15},  {0xEF, 0, 0, 15},   {0xF1, 0, 1, -1},
      {0xF6, 0, 1, -1},   {0xF8, 0, 2, -1},   {0xFE, 0, 2, -1},   {0xFF, 0, 2, -1},
      {0xF0, 0x83, 3, 3}, {0xF0, 0x7F, 4, -1}, {0x40, 0, 5, -1},  {0xF4, 0, 5, -1},
      {0xF7, 0, 5, -1},   {0xFD, 0, 5, -1},
  };
  for (const Case& c : cases) {
    const MidiEvent event{0, c.status, c.data1, 0, 0, 0.0f};
    EXPECT_EQ(event.kind(), c.kind) << std::hex << int(c.status);
    EXPECT_EQ(event.channel(), c.channel) << std::hex << int(c.status);
  }
  const MidiEvent early{3, 0x90, 0, 0, 0, 0}, late{5, 0x90, 0, 0, 0, 0};
  EXPECT_TRUE(early < late);
  EXPECT_FALSE(late < early);
  EXPECT_FALSE(early < early);
}

TEST(MidiEventBuffer, EqualTimesKeepInsertionOrder) {
  MidiEventBuffer buffer;
  buffer.insert(5, 0xB0, 1, 0);
  buffer.insert(3, 0xB0, 2, 0);
  buffer.insert(5, 0xB0, 3, 0);
  buffer.insert(0, 0xB0, 4, 0);
  EXPECT_EQ(times(buffer), (std::vector<uint32_t>{0, 3, 5, 5}));
  EXPECT_EQ(tags(buffer), (std::vector<int>{4, 2, 1, 3}));
}

TEST(MidiEventBuffer, NoteOnWithVelocityZeroOnlyOnFirstChannelBecomesNoteOff) {
  MidiEventBuffer buffer;
  buffer.insert(0, 0x90, 60, 0);
  buffer.insert(1, 0x91, 60, 0);
  EXPECT_EQ(buffer.at(0).status, 0x80);
  EXPECT_EQ(buffer.at(0).data2, 64);
  EXPECT_EQ(buffer.at(1).status, 0x91);
  EXPECT_EQ(buffer.at(1).data2, 0);
}

TEST(MidiEventBuffer, PositionsPastTheEndAreHarmless) {
  MidiEventBuffer buffer = lettered(3);
  const MidiEvent& past = buffer.at(3);
  EXPECT_EQ(past.time, 0u);
  EXPECT_EQ(past.status, 0);
  EXPECT_EQ(past.value, 0.0f);
  buffer.remove(3);
  EXPECT_EQ(buffer.size(), 3u);
  EXPECT_FALSE(buffer.move(0, 3));
  EXPECT_FALSE(buffer.move(3, 0));
  EXPECT_TRUE(buffer.move(1, 1));
  EXPECT_EQ(tags(buffer), (std::vector<int>{'A', 'B', 'C'}));
  buffer.remove(0);
  EXPECT_EQ(tags(buffer), (std::vector<int>{'B', 'C'}));
}

TEST(MidiEventBuffer, AdvanceDropsEarlierEventsAndShiftsTheRest) {
  MidiEventBuffer buffer;
  for (uint32_t t : {10u, 300u, 1023u}) buffer.insert(t, 0xB0, 0, 0);
  MidiEventBuffer copy(buffer);
  buffer.advance(256);
  EXPECT_EQ(times(buffer), (std::vector<uint32_t>{44, 767}));
  copy.advance(1024);
  EXPECT_EQ(copy.size(), 0u);
  copy.advance(10);
  EXPECT_EQ(copy.size(), 0u);
}

// Growing would allocate on the audio thread: a full buffer drops what comes and counts it.
TEST(MidiEventBuffer, AFullBufferDropsAndCountsWhatComes) {
  MidiEventBuffer buffer(128);
  EXPECT_EQ(buffer.capacityInUse(), 1024u);
  for (uint32_t i = 0; i < 1024; ++i) buffer.insert(i, 0xB0, 0, 0);
  EXPECT_EQ(buffer.droppedEvents(), 0u);
  AllocationCounter counter;
  buffer.insert(0, 0x90, 60, 100);
  buffer.insert(2000, 0xB0, 0, 0);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_FALSE(buffer.onHeap());
  EXPECT_EQ(buffer.capacityInUse(), 1024u);
  EXPECT_EQ(buffer.size(), 1024u);
  EXPECT_EQ(buffer.droppedEvents(), 2u);
  for (uint64_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.at(i).time, i);
  buffer.clear();
  buffer.insert(5, 0xB0, 0, 0);
  EXPECT_EQ(buffer.size(), 1u);

  MidiEventBuffer wide(3000);
  for (uint32_t i = 0; i < 3001; ++i) wide.insert(i, 0xB0, 0, 0);
  EXPECT_EQ(wide.size(), 3000u);
  EXPECT_EQ(wide.droppedEvents(), 1u);
  MidiEventBuffer copy(wide);
  EXPECT_EQ(copy.size(), 3000u);
  EXPECT_EQ(copy.capacityInUse(), 3000u);
  EXPECT_EQ(copy.at(2999).time, 2999u);
  MidiEventBuffer assigned = lettered(2);
  assigned = copy;
  EXPECT_EQ(assigned.at(2000).time, 2000u);
  assigned = lettered(2);
  EXPECT_FALSE(assigned.onHeap());
  EXPECT_EQ(tags(assigned), (std::vector<int>{'A', 'B'}));
}

// A full buffer still takes every event that ends notes, past its capacity, in time order and
// without leaving out what it holds, so that no note sticks; only the events it refuses count.
TEST(MidiEventBuffer, AFullBufferKeepsWhatEndsNotes) {
  MidiEventBuffer buffer;
  for (uint32_t i = 0; i < 1024; ++i) buffer.insert(i, 0xB1, 0, 0);
  buffer.insert(3, 0x81, 60, 0);      // note-off
  buffer.insert(2000, 0x95, 62, 0);   // note-on of velocity 0
  buffer.insert(2000, 0xB0, 64, 10);  // the pedal let go
  buffer.insert(2000, 0xB0, 123, 0);  // all notes off
  buffer.insert(2000, 0xB0, 64, 100); // the pedal pressed: no release
  buffer.insert(2000, 0x90, 64, 100);
  EXPECT_EQ(buffer.size(), 1028u);
  EXPECT_EQ(buffer.droppedEvents(), 2u);
  EXPECT_EQ(buffer.at(4).status, 0x81);
  EXPECT_EQ(buffer.at(4).time, 3u);
  EXPECT_EQ(buffer.at(1024).time, 1023u);
  for (uint64_t i = 1025; i < 1028; ++i) EXPECT_EQ(buffer.at(i).time, 2000u) << i;
  EXPECT_EQ(buffer.at(1025).status, 0x95);
  EXPECT_EQ(buffer.at(1027).data1, 123);
  int filling = 0;
  for (uint64_t i = 0; i < buffer.size(); ++i) filling += buffer.at(i).status == 0xB1;
  EXPECT_EQ(filling, 1024);
}

// Past the capacity one release of each kind finds room: every key of every channel, and each
// channel's pedal, All Sound Off and All Notes Off. A second of a kind that nothing between
// starts again ends nothing more, and is left out; one after a note-on of its key is kept.
TEST(MidiEventBuffer, PastItsCapacityABufferTakesOneReleaseOfEachKind) {
  MidiEventBuffer buffer;
  for (uint32_t i = 0; i < 1024; ++i)
    buffer.insert(i / 4, static_cast<uint8_t>(0xA0 | (i / 128 % 16)), i % 128, 100);
  const auto panic = [&](uint32_t time) {
    for (int key = 0; key < 128; ++key)
      for (int channel = 0; channel < 16; ++channel)
        buffer.insert(time, static_cast<uint8_t>(0x80 | channel), static_cast<uint8_t>(key), 0);
    for (int channel = 0; channel < 16; ++channel)
      for (int controller : {64, 120, 123})
        buffer.insert(time, static_cast<uint8_t>(0xB0 | channel), static_cast<uint8_t>(controller),
                      0);
  };
  AllocationCounter counter;
  panic(500);
  panic(501);
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_FALSE(buffer.onHeap());
  ASSERT_EQ(buffer.size(), 1024 + MidiEventBuffer::releaseKinds);
  EXPECT_EQ(buffer.droppedEvents(), MidiEventBuffer::releaseKinds);
  for (uint64_t i = 0; i < buffer.size(); ++i) {
    ASSERT_EQ(buffer.at(i).time, i < 1024 ? i / 4 : 500u) << i;
    ASSERT_EQ(buffer.at(i).releasesNotes(), i >= 1024) << i;
  }

  // Past the capacity a note-on finds no room (its note-off might find none), and the buffer
  // keeps its note-off folded.
  buffer.insert(600, 0x93, 60, 100);
  buffer.insert(601, 0x83, 60, 0);
  EXPECT_EQ(buffer.size(), 1024 + MidiEventBuffer::releaseKinds);
  EXPECT_EQ(buffer.droppedEvents(), MidiEventBuffer::releaseKinds + 2);

  // What a block has played is gone: the next block's releases find their room again.
  buffer.advance(501);
  EXPECT_EQ(buffer.size(), 0u);
  for (uint32_t i = 0; i < 1024; ++i) buffer.insert(200, 0x90, i % 128, 1 + i / 128);
  buffer.insert(300, 0x80, 60, 0);
  EXPECT_EQ(buffer.size(), 1025u);
  EXPECT_EQ(buffer.at(1024).status, 0x80);
}

// At its capacity a note-on takes a value's place, and starts again what a release before it
// ended: the note-off of its key that follows finds room again.
TEST(MidiEventBuffer, ANoteOnAtTheCapacityLetsItsNoteOffIn) {
  MidiEventBuffer buffer;
  for (uint32_t i = 0; i < 1024; ++i) buffer.insert(i / 4, 0xA0 | (i / 128), i % 128, 100);
  buffer.insert(300, 0x83, 60, 0);
  buffer.remove(0);
  buffer.insert(301, 0x93, 60, 100);
  buffer.insert(302, 0x83, 60, 0);
  buffer.insert(303, 0x83, 60, 0);
  ASSERT_EQ(buffer.size(), 1025u);
  EXPECT_EQ(buffer.droppedEvents(), 2u);  // the value the note-on took, the folded note-off
  const uint8_t statuses[] = {0x83, 0x93, 0x83};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buffer.at(1022 + i).status, statuses[i]) << i;
    EXPECT_EQ(buffer.at(1022 + i).time, 300u + i) << i;
  }
}

// A full buffer keeps a stream of one controller (a bend, pressure, a continuous controller) to
// its latest value: a value follows in place of a stale one, a note-on and a release take a
// stale one's place, and a note-on takes a value's place where none is stale. What a later
// value does not replace (another channel's, a switch, bank select) stays.
TEST(MidiEventBuffer, AFullBufferKeepsTheLatestValueOfAStreamAndTakesTheKey) {
  struct Coming {
    uint32_t time;
    uint8_t status, data1, data2;
  };
  struct Case {
    const char* what;
    uint8_t status, data1;  // the filling, at times 0 to 1023, one stream or one a frame
    bool oneStream;
    Coming coming;
    bool taken;
    uint32_t goneTime;      // the time of the event left out for it, when taken
  };
  const Case cases[] = {
      {"a later bend", 0xE0, 0, true, {1500, 0xE0, 0, 64}, true, 1023},
      {"an earlier bend", 0xE0, 0, true, {500, 0xE0, 0, 64}, true, 1022},
      {"a note-on among bends", 0xE0, 0, true, {500, 0x90, 60, 100}, true, 1022},
      {"a note-on among mod wheel values", 0xB0, 1, true, {500, 0x90, 60, 100}, true, 1022},
      {"a note-off among pressure", 0xD0, 0, true, {500, 0x80, 60, 0}, true, 1022},
      {"another channel's bend", 0xE0, 0, true, {2000, 0xE1, 0, 64}, true, 1022},
      {"a note-on among key pressures", 0xA0, 0, false, {500, 0x90, 60, 100}, true, 1023},
      {"a bend among key pressures", 0xA0, 0, false, {500, 0xE0, 0, 64}, false, 0},
      {"a note-on among bank selects", 0xB0, 0, true, {500, 0x90, 60, 100}, false, 0},
      {"a bend among pedal presses", 0xB0, 64, true, {500, 0xE0, 0, 64}, false, 0},
      {"a note-on among note-ons", 0x90, 0, false, {500, 0x90, 60, 100}, false, 0},
  };
  for (const Case& c : cases) {
    MidiEventBuffer buffer;
    // One stream: the same controller at every frame; else a key (or channel) a frame.
    for (uint32_t i = 0; i < 1024; ++i) {
      const uint8_t status = c.oneStream ? c.status : static_cast<uint8_t>(c.status | (i / 128));
      const uint8_t data1 = c.oneStream ? c.data1 : static_cast<uint8_t>(i % 128);
      buffer.insert(i, status, data1, 100);
    }
    AllocationCounter counter;
    buffer.insert(c.coming.time, c.coming.status, c.coming.data1, c.coming.data2);
    EXPECT_EQ(counter.count(), 0u) << c.what;
    ASSERT_EQ(buffer.size(), 1024u) << c.what;
    EXPECT_EQ(buffer.droppedEvents(), 1u) << c.what;
    bool found = false, goneStays = false;
    for (uint64_t i = 0; i < buffer.size(); ++i) {
      const MidiEvent& e = buffer.at(i);
      found = found || (e.time == c.coming.time && e.status == c.coming.status &&
                        e.data2 == c.coming.data2);
      goneStays = goneStays || (e.time == c.goneTime && e.status != c.coming.status);
    }
    EXPECT_EQ(found, c.taken) << c.what;
    if (c.taken) {
      EXPECT_FALSE(goneStays) << c.what << ": the event at " << c.goneTime;
    }
  }
}

// Times beyond the block's last frame come back to it, in their order.
TEST(MidiEventBuffer, ClampedTimesEndAtTheLastFrame) {
  MidiEventBuffer buffer;
  for (uint32_t time : {2u, 300u, 4000000000u, 511u, 512u}) buffer.insert(time, 0x90, 60, 1);
  buffer.clampTimes(511);
  EXPECT_EQ(times(buffer), (std::vector<uint32_t>{2, 300, 511, 511, 511}));
}

TEST(MidiEventBuffer, LargeInitialCapacityLivesOnTheHeap) {
  MidiEventBuffer buffer(5000);
  EXPECT_TRUE(buffer.onHeap());
  EXPECT_EQ(buffer.capacityInUse(), 5000u);
  buffer.insert(1, 0x90, 60, 100);
  MidiEventBuffer copy(buffer);  // a small source is copied into the copy's own storage
  EXPECT_FALSE(copy.onHeap());
  EXPECT_EQ(copy.at(0).data2, 100);
}

TEST(MidiEventBuffer, MoveShiftsTheEventsBetween) {
  struct Case {
    uint64_t from, to;
    const char* expected;
  };
  const Case cases[] = {{2, 5, "ABDEFC"}, {5, 2, "ABFCDE"}, {0, 5, "BCDEFA"}, {5, 0, "FABCDE"}};
  for (const Case& c : cases) {
    MidiEventBuffer buffer = lettered(6);
    ASSERT_TRUE(buffer.move(c.from, c.to));
    std::string order;
    for (int tag : tags(buffer)) order += static_cast<char>(tag);
    EXPECT_EQ(order, c.expected) << c.from << "->" << c.to;
  }
}
