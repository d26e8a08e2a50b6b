// The hand-over of short MIDI messages from the MIDI input delivery to the audio thread: a fixed
// ring with one writer and one reader that never waits; a full ring drops and counts new messages.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

struct MidiRingEntry {
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint8_t length;  // valid bytes, 1 to 3
};

class MidiRing {
public:
  static constexpr int32_t kEntries = 10000;

  // Writer side. Bytes beyond `length` stay zero; false (and counted) when the ring is full.
  bool push(const uint8_t* bytes, int length);

  // Reader side: hands every entry written before the call to `deliver`, oldest first; answers
  // how many. Entries written meanwhile wait for the next call.
  template <class Deliver>
  int drain(Deliver&& deliver) {
    int32_t read = readIndex_.load(std::memory_order_relaxed);
    const int32_t written = writeIndex_.load(std::memory_order_acquire);
    int count = 0;
    for (; read != written; read = next(read), ++count) deliver(entries_[read]);
    readIndex_.store(written, std::memory_order_release);
    return count;
  }

  uint64_t droppedMessages() const { return dropped_.load(std::memory_order_relaxed); }

private:
  static int32_t next(int32_t index) { return index + 1 == kEntries ? 0 : index + 1; }

  std::array<MidiRingEntry, kEntries> entries_{};
  std::atomic<int32_t> readIndex_{0};
  std::atomic<int32_t> writeIndex_{0};
  std::atomic<uint64_t> dropped_{0};
};
