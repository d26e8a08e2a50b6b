// The known reference the module benchmarks run beside their own: the dual resonator voice at
// its defaults, struck once and ringing, per block of 256 frames; counter per sample.
#pragma once

#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"

inline void run_dual_resonator_reference(benchmark::State& state) {
  constexpr int kBlock = 256;
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;
  voice.input(2)[0] = 1.0f;
  voice.process(kBlock);
  voice.input(2)[0] = 0.0f;
  for (auto _ : state) {
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
}
