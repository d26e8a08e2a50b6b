// What the multi-effect costs per stereo sample with each of its 25 effects chosen (the argument
// is the effect), beside the reverberator alone, the same record its reverb kinds run inside the
// wrapper: 256-frame blocks at 44100 Hz with noise on both inputs. The heaviest effect is
// "Distortion 2" (the waveshaper with tone, curve 7, oversampled).
//
// Measured on an 8-core AMD EPYC while other builds ran: the median of three repetitions,
// ns per stereo sample.
//   reverberator alone 14.1; multi-effect with: Club Reverb 16.1, Large Hall Reverb 16.6,
//   delays 14.5-14.8, choruses 51.6-52.9, flangers and vibrato 31.0-32.1, phaser 40.0, wahs and
//   auto-wahs 29.3-37.2, Distortion 89.1, tremolos 15.4-16.0, 3 Band Eq 29.7,
//   Distortion 2 139.6, Distortion 3 107.5, Distortion 4 99.7
// A new module takes 3.6 ms to make; choosing Digital Delay, a block, Club Reverb, a block took
// 284 us while the newly chosen delay zeroed its two 8 MiB lines, and takes 35 us (12 us of CPU,
// at a load average of about 40) now that a clear only resets the lines' mark.
#include <benchmark/benchmark.h>

#include "benchmarks/bench_record.h"
#include "modular/module_tree.h"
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

// A whole new module: its inner graph of 25 effects and the two zeroed delay lines.
void BM_MultiEffectCreation(benchmark::State& state) {
  for (auto _ : state) {
    ModuleRecord* record = create_multi_effect("44100 1024 fx");
    benchmark::DoNotOptimize(record);
    module_free(record);
  }
}

// Choosing a delay and then a reverb, a block each: a newly chosen delay clears the shared lines.
void BM_MultiEffectSwitch(benchmark::State& state) {
  RecordRig effect(create_multi_effect("44100 1024 fx"));
  fill_inputs_with_noise(effect, kBlock);
  for (auto _ : state) {
    for (const int kind : {6, 22}) {
      effect.setInt(MultiEffectModuleBase::Effect, kind);
      effect.process(kBlock);
    }
  }
  report_sounding(state, effect.output(1), kBlock);
}

}  // namespace

BENCHMARK(BM_Reverberator);
BENCHMARK(BM_MultiEffect)->DenseRange(0, MultiEffectModuleBase::kEffectCount - 1);
BENCHMARK(BM_MultiEffectCreation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiEffectSwitch)->Unit(benchmark::kMicrosecond);
