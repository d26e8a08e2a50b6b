// The injected-MIDI ring: writers pack and publish whole groups; the audio thread turns due
// entries into block offsets.
#include "plugin/injected_midi_ring.h"

#include "modular/midi_events.h"

namespace {

// Offsets far beyond any block stay in the buffer and move closer block by block.
constexpr double kLatestOffset = 2147483647.0;

// A time already past, or one that is not a number, gives 0, the block's start. Fractions are cut
// off: 0.0001 s at 44100 is 4.41 frames, so offset 4.
uint32_t offset_for(double delay, float samplingRate) {
  if (!(static_cast<float>(delay) > 0.0f)) return 0;
  const double frames = static_cast<double>(samplingRate) * delay;
  if (!(frames > 0.0)) return 0;
  return static_cast<uint32_t>(frames < kLatestOffset ? frames : kLatestOffset);
}

}  // namespace

InjectedMidiRing::InjectedMidiRing() = default;

// Note on 0x90, 60, 100 packs to 0x643C90. The top byte stays zero, so no packed message can equal
// kSkipMarker.
uint32_t InjectedMidiRing::pack(uint32_t status, uint32_t data1, uint32_t data2) {
  return (status % 256) + 256 * (data1 % 256) + 65536 * (data2 % 256);
}

bool InjectedMidiRing::reserve(uint32_t count) {
  // Both counts run on and wrap at 32 bits, and the unsigned difference stays right: write 5 and
  // read 4294967290 give 11 pending. Nothing is claimed here, so one writer must finish its group
  // before another reserves.
  const uint32_t pending = writeCount_.load() - readPosition_.load(std::memory_order_acquire);
  if (pending + count <= kEntries) return true;
  dropped_.fetch_add(count);
  return false;
}

void InjectedMidiRing::write(uint32_t k, uint32_t word, double time, float value) {
  Entry& entry = entries_[(writeCount_.load() + k) % kEntries];
  entry.time = time;
  entry.value = value;
  entry.word.exchange(word);
}

void InjectedMidiRing::publish(uint32_t count) {
  // The release makes the entries' plain time and value visible to the drain that acquires this
  // count.
  writeCount_.fetch_add(count, std::memory_order_release);
}

bool InjectedMidiRing::skip() {
  if (!reserve(2)) return false;
  write(0, kSkipMarker, 0.0, 0.0f);
  write(1, kAllNotesOff, 0.0, 0.0f);
  skipCount_.fetch_add(1);
  publish(2);
  return true;
}

void InjectedMidiRing::drain(double blockStart, float samplingRate, MidiEventBuffer& events) {
  uint32_t skips = skipCount_.load(std::memory_order_acquire);
  // Events left waiting from earlier drains go too, not just those still in the ring.
  if (skips > 0) events.clear();
  const uint32_t end = writeCount_.load(std::memory_order_acquire);
  uint32_t consumed = 0;
  for (uint32_t i = readPosition_.load(); i != end; ++i) {
    const Entry& entry = entries_[i % kEntries];
    const uint32_t word = entry.word.load();
    if (word == kSkipMarker) {
      --skips;
      ++consumed;
    } else if (skips == 0) {
      events.insert(offset_for(entry.time - blockStart, samplingRate), word & 0xFF,
                    (word >> 8) & 0xFF, (word >> 16) & 0xFF, 0, entry.value);
    }
    // Stored after the entry is used, so a writer that acquires this position cannot overwrite a
    // slot still being read.
    readPosition_.store(i + 1, std::memory_order_release);
  }
  // Subtracts just the markers met here, so a skip counted meanwhile stays for the next drain.
  if (consumed > 0) skipCount_.fetch_sub(consumed);
}
