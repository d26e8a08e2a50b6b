// Chords held through the benchmarks that play a whole instrument, struck again every few blocks
// so that every voice keeps sounding, and one loop that plays a script-built synth straight.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "benchmarks/bench_counters.h"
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

// The same strike for a keyboard that ignores a note-on of a key still down: every note is
// released, then struck, each pair at one frame (release(k, note) before add(k, note)).
template <class Release, class Add>
void strike_again(const Chord& chord, int block, Release release, Add add) {
  strike(chord, block, [&](int k, int note) {
    release(k, note);
    add(k, note);
  });
}

// One block at a time through Synth::process, the chord's notes in its MIDI state.
class SynthChordBlocks {
public:
  SynthChordBlocks(LuaSynth& synth, const Chord& chord, int frames)
      : synth_(synth), chord_(chord), frames_(frames), left_(frames), right_(frames) {
    midi_state_set_omni(midi_, 1);
  }
  ~SynthChordBlocks() { free_midi_state(midi_); }
  SynthChordBlocks(const SynthChordBlocks&) = delete;
  SynthChordBlocks& operator=(const SynthChordBlocks&) = delete;

  void run() {
    midi_state_clear_block(midi_);
    strike_again(
        chord_, block_++, [&](int k, int note) { midi_state_add_event(midi_, k, 0x80, note, 0); },
        [&](int k, int note) { midi_state_add_event(midi_, k, 0x90, note, 100); });
    synth_.process(midi_, outputs_, frames_, nullptr);
  }
  const float* left() const { return left_.data(); }

private:
  LuaSynth& synth_;
  Chord chord_;
  int frames_;
  t_midi_state* midi_ = create_midi_state();
  std::vector<float> left_, right_;
  float* outputs_[2] = {left_.data(), right_.data()};
  int block_ = 0;
};

// Each iteration one block through Synth::process.
inline void play_through_synth(benchmark::State& state, LuaSynth& synth, const Chord& chord,
                               int frames) {
  SynthChordBlocks blocks(synth, chord, frames);
  for (auto _ : state) blocks.run();
  benchmark::DoNotOptimize(blocks.left());
  report_sounding(state, blocks.left(), frames);
}

}  // namespace bench
