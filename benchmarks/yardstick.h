// The known yardstick the module benchmarks run beside their own: the dual resonator voice as the
// catalogue creates it, with a few settings changed, struck with the damper held and struck
// again as it rings out, in 256-frame blocks at 44100 Hz; its counter is the time per sample.
#pragma once

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <utility>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_record.h"
#include "modules/modal/dual_resonator.h"
#include "modules/modal/zub_resonator.h"
#include "tests/support/record_rig.h"

// Settings are (id, value) pairs; `ringing` blocks run after the strike before the timing starts.
inline void run_dual_resonator_voice(benchmark::State& state,
                                     std::initializer_list<std::pair<int, int>> settings = {},
                                     int ringing = 0) {
  constexpr int kBlock = 256;
  RecordRig voice(create_zub_resonator("44100 1024 voice"));
  for (const auto& [id, value] : settings) voice.setInt(id, value);
  for (int i = 0; i < kBlock; ++i) voice.input(1)[i] = 1.0f;  // damper held
  long block = 0;
  for (; block <= ringing; ++block) {
    strike_when_due(voice, 2, block);
    voice.process(kBlock);
  }
  for (auto _ : state) {
    strike_when_due(voice, 2, block++);
    voice.process(kBlock);
    benchmark::DoNotOptimize(voice.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, voice.output(1), kBlock);
}

// One 31-mode body alone at quality 2, after eight blocks of ringing.
inline void run_ringing_body(benchmark::State& state) {
  run_dual_resonator_voice(state, {{dual::kAlone, 1}, {50, 1}, {250, 1}, {45, 2}, {245, 2}}, 8);
}
