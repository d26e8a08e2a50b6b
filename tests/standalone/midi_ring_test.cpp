// The MIDI ring: order and bytes of what is handed over, a full ring that drops and counts new
// messages, and a writer and reader on two threads that never see a torn message.
#include "standalone/midi_ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

std::vector<MidiRingEntry> drained(MidiRing& ring) {
  std::vector<MidiRingEntry> entries;
  ring.drain([&](const MidiRingEntry& entry) { entries.push_back(entry); });
  return entries;
}

TEST(MidiRing, HandsOverMessagesInOrderWithOnlyTheirOwnBytes) {
  MidiRing ring;
  const uint8_t noteOn[] = {0x90, 60, 100};
  const uint8_t program[] = {0xC0, 5, 77};  // the third byte lies beyond the length
  const uint8_t clock[] = {0xF8, 1, 2};
  ring.push(noteOn, 3);
  ring.push(program, 2);
  ring.push(clock, 1);
  const auto entries = drained(ring);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ((std::vector<int>{entries[0].status, entries[0].data1, entries[0].data2,
                              entries[0].length}),
            (std::vector<int>{0x90, 60, 100, 3}));
  EXPECT_EQ((std::vector<int>{entries[1].status, entries[1].data1, entries[1].data2,
                              entries[1].length}),
            (std::vector<int>{0xC0, 5, 0, 2}));
  EXPECT_EQ((std::vector<int>{entries[2].status, entries[2].data1, entries[2].data2,
                              entries[2].length}),
            (std::vector<int>{0xF8, 0, 0, 1}));
  EXPECT_TRUE(drained(ring).empty());
}

// A device's data byte above 127 could index past a receiver's note table.
TEST(MidiRing, DataBytesAreHeldToSevenBits) {
  MidiRing ring;
  const uint8_t noteOn[] = {0x90, 200, 255};
  const uint8_t control[] = {0xB2, 128, 144};
  ring.push(noteOn, 3);
  ring.push(control, 3);
  const auto entries = drained(ring);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ((std::vector<int>{entries[0].data1, entries[0].data2, entries[1].data1,
                              entries[1].data2}),
            (std::vector<int>{72, 127, 0, 16}));
}

TEST(MidiRing, FullRingDropsNewMessagesAndKeepsTheUnreadOnes) {
  MidiRing ring;
  for (int i = 0; i < MidiRing::kEntries + 500; ++i) {
    const uint8_t bytes[] = {0x90, uint8_t(i % 128), uint8_t(i / 128 % 128)};
    ring.push(bytes, 3);
  }
  EXPECT_EQ(ring.droppedMessages(), 501u);
  const auto entries = drained(ring);
  ASSERT_EQ(entries.size(), size_t(MidiRing::kEntries - 1));
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].data1, i % 128) << i;
    ASSERT_EQ(entries[i].data2, i / 128 % 128) << i;
  }
  // Once read, the room is there again.
  const uint8_t bytes[] = {0x80, 1, 2};
  EXPECT_TRUE(ring.push(bytes, 3));
  EXPECT_EQ(drained(ring).size(), 1u);
}

// Each message carries its sequence number in all three bytes, so a torn one shows.
TEST(MidiRing, ConcurrentWriterAndReaderSeeWholeMessagesInOrder) {
  MidiRing ring;
  constexpr int kMessages = 400000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kMessages; ++i) {
      const uint8_t n = uint8_t(i % 128);
      const uint8_t bytes[] = {uint8_t(0x80 | (i % 16)), n, n};
      while (!ring.push(bytes, 3)) std::this_thread::yield();
    }
    done = true;
  });
  int expected = 0;
  bool whole = true;
  auto check = [&](const MidiRingEntry& e) {
    whole = whole && e.length == 3 && e.status == (0x80 | (expected % 16)) &&
            e.data1 == expected % 128 && e.data2 == expected % 128;
    ++expected;
  };
  while (!done) ring.drain(check);
  ring.drain(check);
  writer.join();
  EXPECT_TRUE(whole);
  EXPECT_EQ(expected, kMessages);
}

}  // namespace
