// Timing one record's block routine: its inputs filled once, the same block run over and over,
// the time reported per sample; voices that die away are played again while they are timed.
#pragma once

#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "platform/random15.h"
#include "tests/support/record_rig.h"

// White noise in -0.5..0.5 on every input of the record.
inline void fill_inputs_with_noise(RecordRig& rig, int frames) {
  for (int k = 1; k <= rig.record()->input_count; ++k)
    for (int i = 0; i < frames; ++i) rig.input(k)[i] = static_cast<float>(random15()) / 32768.0f - 0.5f;
}

// A struck voice rings out and a held note ends on its own (the brass after its automatic
// sustain), so a voice timed for long is played again every so many blocks, by default 128 of
// 256 frames (0.74 s at 44100 Hz): a force impulse on its strike input, or a one-frame gap in its
// held gate, at the block's first frame. Called before each block with the count of blocks run
// so far.
inline constexpr int kReplayBlocks = 128;

inline void strike_when_due(RecordRig& voice, int input, long block, int every = kReplayBlocks) {
  voice.input(input)[0] = block % every == 0 ? 1.0f : 0.0f;
}

inline void regate_when_due(RecordRig& voice, int input, long block, int every = kReplayBlocks) {
  voice.input(input)[0] = block % every == 0 ? 0.0f : 1.0f;
}

inline void time_record_blocks(benchmark::State& state, RecordRig& rig, int frames) {
  ModuleRecord* record = rig.record();
  for (auto _ : state) {
    record->process(record, frames);
    benchmark::DoNotOptimize(rig.output(1)[frames - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(frames);
  report_sounding(state, rig.output(1), frames);
}
