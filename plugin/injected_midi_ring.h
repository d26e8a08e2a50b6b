// The ring through which the controller script schedules MIDI for the engine at times of its
// choosing (seconds on clock_seconds): written by the script's thread, read by the audio thread.
// A write that would overtake unread entries is refused whole and counted.
#pragma once

#include <atomic>
#include <cstdint>

class MidiEventBuffer;

class InjectedMidiRing {
public:
  static constexpr uint32_t kEntries = 65536;
  static constexpr uint32_t kSkipMarker = 0xFF000000u;
  // Controller change on channel 1, controller 123, value 0.
  static constexpr uint32_t kAllNotesOff = 0x7BB0u;

  InjectedMidiRing();

  static uint32_t pack(uint32_t status, uint32_t data1, uint32_t data2);

  // A writer first reserves room for all its entries (false, and counted as dropped, when they
  // would overwrite unread ones), writes entry k of the group, then publishes the group whole.
  bool reserve(uint32_t count);
  void write(uint32_t k, uint32_t word, double time, float value);
  void publish(uint32_t count);
  // Drops everything injected so far and schedules an All Notes Off at the next block's start.
  bool skip();
  // Moves the entries now in the ring into events: due ones at their offset from blockStart at
  // the rate, later ones beyond the block (the caller advances the buffer block by block).
  void drain(double blockStart, float samplingRate, MidiEventBuffer& events);

  uint64_t droppedEntries() const { return dropped_.load(); }

private:
  struct Entry {
    std::atomic<uint32_t> word{0};  // status in bits 0-7, data 1 in 8-15, data 2 in 16-23
    double time = 0.0;  // the full double: a clock counting for days stays exact
    float value = 0.0f;  // extra value of engine special events
  };

  Entry entries_[kEntries];
  std::atomic<uint32_t> writeCount_{0};
  std::atomic<uint32_t> readPosition_{0};
  std::atomic<uint32_t> skipCount_{0};
  std::atomic<uint64_t> dropped_{0};
};
