// The MIDI ring's writer side.
#include "standalone/midi_ring.h"

#include "platform/midi_bytes.h"

bool MidiRing::push(const uint8_t* bytes, int length) {
  const int32_t write = writeIndex_.load(std::memory_order_relaxed);
  const int32_t following = next(write);
  // One entry stays free so that a full ring is told apart from an empty one.
  if (following == readIndex_.load(std::memory_order_acquire)) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  MidiRingEntry entry{bytes[0], 0, 0, uint8_t(length)};
  if (length >= 2) entry.data1 = midi_data_byte(bytes[0], bytes[1]);
  if (length >= 3) entry.data2 = midi_data_byte(bytes[0], bytes[2]);
  entries_[write] = entry;
  writeIndex_.store(following, std::memory_order_release);
  return true;
}
