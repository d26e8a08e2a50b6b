// Each output is written up to an event's time with the old level, then from there on with the
// new one; a whole block is written only until the buffer holds the level throughout.
#include "modules/classes/midi_modulation_source.h"

#include <algorithm>

#include "modular/midi_events.h"
#include "parameters/drivers.h"

namespace {

// Raw bend runs from -8192 to 8191, so each side has its own scale to reach full deflection at -1
// or 1.
constexpr float kNegativeBendScale = 0.00012207031f;  // 1 / 8192
constexpr float kPositiveBendScale = 0.00012208521f;  // 1 / 8191

}  // namespace

void KaspinMidiModulationSource::initialize(std::istream&) {
  for (Track& t : tracks_) t = Track{};
  setInputCarriesEvents(1);
}

void KaspinMidiModulationSource::step(int track, int time, int raw, float level) {
  Track& t = tracks_[track];
  if (raw == t.last) return;
  float* out = outputBuffer(track + 1);
  // Frames before the event keep the old level: with an event at frame 10, frames 0 to 9 are
  // written here and the rest later. The maximum leaves the range empty if the time lies before
  // fill.
  std::fill(out + t.fill, out + std::max(time, t.fill), t.value);
  t.last = raw;
  t.value = level;
  t.fill = time;
  t.changed = true;
}

void KaspinMidiModulationSource::process(int frames) {
  for (Track& t : tracks_) {
    t.fill = 0;
    t.changed = false;
  }
  if (const MidiEventBuffer* events = inputEvents(1)) {
    for (uint64_t k = 0; k < events->size(); ++k) {
      const MidiEvent& e = events->at(k);
      const int time = static_cast<int>(e.time);
      // Relies on events being ordered by time: the first one beyond the block ends the loop.
      if (e.time >= static_cast<uint32_t>(frames)) break;
      const int kind = e.status & 0xF0;
      if (kind == 0xE0) {
        const int raw = e.data2 * 128 + e.data1 - 8192;
        step(Bend, time, raw, raw * (raw < 0 ? kNegativeBendScale : kPositiveBendScale));
      } else if (kind == 0xB0 && e.data1 == 1) {
        step(Wheel, time, e.data2, e.data2 * taper::kInv127);
      } else if (kind == 0xD0) {
        step(Pressure, time, e.data1, e.data1 * taper::kInv127);
      }
    }
  }
  for (int k = 0; k < kTracks; ++k) {
    Track& t = tracks_[k];
    // Skipping is right only because the output buffer keeps its contents between blocks.
    if (!t.changed && t.span >= frames) continue;
    float* out = outputBuffer(k + 1);
    std::fill(out + t.fill, out + frames, t.value);
    // A change in mid-block leaves two levels in the buffer, so span 0 forces one full write in
    // the next block.
    t.span = t.fill == 0 ? frames : 0;
  }
}
