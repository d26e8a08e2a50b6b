// Cost per sample of reading and advancing a smoothed parameter the way a module's processing
// loop does: while a ramp runs and while it is idle.
#include <benchmark/benchmark.h>

#include <vector>

#include "benchmarks/bench_counters.h"
#include "parameters/smoothing.h"

namespace {
constexpr int kBlock = 256;

// A new target each block keeps the ramp running for every sample when `retarget` is set.
void run_blocks(benchmark::State& state, bool retarget) {
  SmoothParameter_T<LinearDriver> gain;
  gain.init(1, 0.0f, 1.0f, 0.5f, kBlock * 2, "gain", 10);
  SmoothRamp& ramp = *gain.getSmoothedValue(0);
  std::vector<float> out(kBlock);
  float target = 1.0f;
  for (auto _ : state) {
    if (retarget) {
      gain.setValue(target);
      target = 1.0f - target;
    }
    for (int i = 0; i < kBlock; ++i) {
      out[i] = ramp.current;
      ramp.advance();
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
  report_sounding(state, out.data(), kBlock);
}

void BM_SmoothedParameterRamping(benchmark::State& state) { run_blocks(state, true); }
void BM_SmoothedParameterIdle(benchmark::State& state) { run_blocks(state, false); }
}  // namespace

BENCHMARK(BM_SmoothedParameterRamping);
BENCHMARK(BM_SmoothedParameterIdle);
