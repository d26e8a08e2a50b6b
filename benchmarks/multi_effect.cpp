// What the multi-effect costs per stereo sample with each of its 25 effects chosen (the argument
// is the effect), beside the reverberator alone, the same record its reverb kinds run inside the
// wrapper: 256-frame blocks at 44100 Hz with noise on both inputs.
#include <benchmark/benchmark.h>

#include "benchmarks/bench_record.h"
#include "modules/analog/reverberator.h"
#include "script/synth/graph/multi_effect_module.h"

namespace {

constexpr int kBlock = 256;

void run(benchmark::State& state, RecordRig& rig) {
  fill_inputs_with_noise(rig, kBlock);
  time_record_blocks(state, rig, kBlock);
}

void BM_Reverberator(benchmark::State& state) {
  RecordRig reverb(create_reverberator("44100 1024 r"));
  run(state, reverb);
}

void BM_MultiEffect(benchmark::State& state) {
  RecordRig effect(create_multi_effect("44100 1024 fx"));
  effect.setInt(MultiEffectModuleBase::Effect, static_cast<int>(state.range(0)));
  run(state, effect);
}

}  // namespace

BENCHMARK(BM_Reverberator);
BENCHMARK(BM_MultiEffect)->DenseRange(0, MultiEffectModuleBase::kEffectCount - 1);
