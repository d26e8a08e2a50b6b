// What the clock-locked LFOs, the tone wheel and the voltage-controlled sine cost per sample
// beside the vco (its default pulse), each in 256-frame blocks at 44100 Hz: the sync_lfo's sine on
// its internal clock, the vn_sync_lfo's sine free-running and its glide on a clock input, a held
// tone-wheel key at its reediest wave, the vcs under linear FM.
//
// Measured on an 8-core AMD EPYC (Zen 2) while other builds ran (load 7 to 8): the median of
// three repetitions, ns per sample.
//   vco    sync_lfo sine   tone_wheel held   vcs with FM
//   14.3   7.0             4.7               4.7
// Later, the median of five in one run at load 7:
//   vco    sync_lfo sine   vn_sync_lfo sine   vn_sync_lfo clocked glide   tone_wheel   vcs
//   18.6   7.9             13.8               9.7                         5.1          4.9
// The VN sine's quintic in double precision and its envelope step cost the most of its frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "benchmarks/bench_counters.h"
#include "modules/analog/sync_lfo.h"
#include "modules/analog/tone_wheel.h"
#include "modules/analog/vcs.h"
#include "modules/analog/vco.h"
#include "modules/analog/vn_sync_lfo.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

// Input 1 holds the gate, or a clock of an edge every 64 frames; input 2 a slow sine.
void run(benchmark::State& state, RecordRig& rig, float gate, bool clocked = false) {
  ModuleRecord* record = rig.record();
  for (int k = 1; k <= record->input_count; ++k) std::fill(rig.input(k), rig.input(k) + kBlock, 0.0f);
  for (int i = 0; i < kBlock; ++i) rig.input(1)[i] = clocked ? (i % 64 < 32 ? 1.0f : 0.0f) : gate;
  if (record->input_count > 1)
    for (int i = 0; i < kBlock; ++i) rig.input(2)[i] = static_cast<float>(std::sin(i * 0.05));
  // The clocked glide rests at 0 until its first cycle ends, after 15 blocks.
  for (int b = 0; b < 32; ++b) record->process(record, kBlock);
  for (auto _ : state) {
    record->process(record, kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, rig.output(1), kBlock);
}

void BM_Vco(benchmark::State& state) {
  RecordRig vco(create_vco("44100 1024 o"));
  run(state, vco, 0);
}

void BM_SyncLfoSine(benchmark::State& state) {
  RecordRig lfo(create_sync_lfo("44100 1024 l"));
  lfo.setInt(kSyncLfoWaveId, kSyncLfoSine);
  run(state, lfo, 0);
}

// The VN sync LFO free-running on its internal clock, and its glide locked to a clock input (an
// edge every 64 frames, steps 20) with its amplitude modulation on.
void BM_VnSyncLfoSine(benchmark::State& state) {
  RecordRig lfo(create_vn_sync_lfo("44100 1024 l"));
  run(state, lfo, 0);
}

void BM_VnSyncLfoClockedGlide(benchmark::State& state) {
  RecordRig lfo(create_vn_sync_lfo("44100 1024 l"));
  lfo.setInt(kVnLfoStepsId, 20);
  lfo.setInt(kVnLfoWaveId, kVnLfoGlide);
  lfo.setInt(kVnLfoAmpModId, 64);
  run(state, lfo, 0, true);
}

void BM_ToneWheelHeld(benchmark::State& state) {
  RecordRig wheel(create_tone_wheel("44100 1024 w"));
  wheel.setInt(kToneWheelWaveId, 3);
  run(state, wheel, 1);
}

void BM_VcsWithFm(benchmark::State& state) {
  RecordRig sine(create_vcs("44100 1024 s"));
  sine.setInt(kVcsCoarseId, 64);
  sine.setInt(kVcsFmId, 64);
  run(state, sine, 0);
}

}  // namespace

BENCHMARK(BM_Vco);
BENCHMARK(BM_SyncLfoSine);
BENCHMARK(BM_VnSyncLfoSine);
BENCHMARK(BM_VnSyncLfoClockedGlide);
BENCHMARK(BM_ToneWheelHeld);
BENCHMARK(BM_VcsWithFm);
