// Timing one record's block routine: its inputs filled once, the same block run over and over,
// the time reported per sample.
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

inline void time_record_blocks(benchmark::State& state, RecordRig& rig, int frames) {
  ModuleRecord* record = rig.record();
  for (auto _ : state) {
    record->process(record, frames);
    benchmark::DoNotOptimize(rig.output(1)[frames - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(frames);
}
