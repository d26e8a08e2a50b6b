// What the reverberator costs per stereo sample beside the vco (its default pulse, per sample),
// in 256-frame blocks at 44100 Hz with noise on both inputs.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "benchmarks/bench_counters.h"
#include "modules/analog/reverberator.h"
#include "modules/analog/vco.h"
#include "platform/random15.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

void run(benchmark::State& state, RecordRig& rig) {
  ModuleRecord* record = rig.record();
  for (int k = 1; k <= record->input_count; ++k)
    for (int i = 0; i < kBlock; ++i) rig.input(k)[i] = static_cast<float>(random15()) / 32768.0f - 0.5f;
  for (auto _ : state) {
    record->process(record, kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
}

void BM_Vco(benchmark::State& state) {
  RecordRig vco(create_vco("44100 1024 o"));
  std::fill(vco.input(1), vco.input(1) + kBlock, 0.0f);
  for (auto _ : state) {
    vco.record()->process(vco.record(), kBlock);
    benchmark::DoNotOptimize(vco.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
}

void BM_Reverberator(benchmark::State& state) {
  RecordRig reverb(create_reverberator("44100 1024 r"));
  reverb.setInt(kReverbSizeId, 3);
  run(state, reverb);
}

}  // namespace

BENCHMARK(BM_Vco);
BENCHMARK(BM_Reverberator);
