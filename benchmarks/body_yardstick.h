// The known yardstick the module benchmarks run beside their own: one 31-mode dual resonator
// body alone at quality 2, struck once and ringing, in 256-frame blocks at 44100 Hz.
#pragma once

#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "modules/modal/dual_resonator.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"

inline void run_ringing_body(benchmark::State& state) {
  constexpr int kBlock = 256;
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  voice.setInt(dual::kAlone, 1);
  voice.setInt(50, 1);
  voice.setInt(250, 1);
  voice.setInt(45, 2);
  voice.setInt(245, 2);
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;  // damper held
  for (int b = 0; b < 9; ++b) {
    voice.input(2)[0] = b == 0 ? 1.0f : 0.0f;  // one strike, then eight blocks of ringing
    voice.process(kBlock);
  }
  for (auto _ : state) {
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
}
