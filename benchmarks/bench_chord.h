// Chords held through the benchmarks that play a whole instrument, struck again every few blocks
// so that every voice keeps sounding, and one loop that plays a script-built synth straight.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "modular/midi_state.h"
#include "script/synth/lua_synth.h"

namespace bench {

struct Chord {
  int notes;
  int firstNote;
  int interval;      // semitones between neighbouring notes
  int strikeBlocks;  // the chord strikes again every this many blocks
};

// The example instrument's eight voices, struck every 256 blocks (1.5 s at 44100 Hz, 256 frames).
inline constexpr Chord kExampleChord = {8, 48, 3, 256};

// Calls add(k, note) for each note of the chord at a block that strikes it.
template <class Add>
void strike(const Chord& chord, int block, Add add) {
  if (block % chord.strikeBlocks != 0) return;
  for (int k = 0; k < chord.notes; ++k) add(k, chord.firstNote + chord.interval * k);
}

// Each iteration one block through Synth::process, the chord's notes in its MIDI state.
inline void play_through_synth(benchmark::State& state, LuaSynth& synth, const Chord& chord,
                               int frames) {
  t_midi_state* midi = create_midi_state();
  midi_state_set_omni(midi, 1);
  std::vector<float> left(frames), right(frames);
  float* outputs[2] = {left.data(), right.data()};
  int block = 0;
  for (auto _ : state) {
    midi_state_clear_block(midi);
    strike(chord, block++,
           [&](int k, int note) { midi_state_add_event(midi, k, 0x90, note, 100); });
    synth.process(midi, outputs, frames, nullptr);
  }
  benchmark::DoNotOptimize(left.data());
  free_midi_state(midi);
}

}  // namespace bench
