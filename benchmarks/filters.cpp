// What the heaviest filter and effect records cost per sample beside the dual resonator voice
// (one string at quality 0), in 256-frame blocks at 44100 Hz: the multimode filter as a 24 dB
// low-pass and as the emphasised vowel with its cutoff swept by the envelope input, and the
// distortion's oversampled path at its hardest curve and drive, on and while crossfading.
//
// Measured on an 8-core AMD EPYC (Zen 2) at 2.1 GHz while other builds ran (load 3 to 5): the
// median of five repetitions, ns per sample.
//   dual resonator   multimode 24 dB   multimode vowel swept   distortion   distortion fading
//   20.0             12.2              14.1                    35.7         45.1
// The distortion cost 79 ns as first written: its voicing and tone recursions waited on the
// oversampled shaping's latency, and the shaping's rows went through memory in overlapping
// pieces that the loads could not take from the stores.
#include <benchmark/benchmark.h>

#include <cmath>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "modules/analog/distortion.h"
#include "modules/analog/multimode_filter.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

void fill_inputs(RecordRig& rig) {
  for (int k = 1; k <= rig.record()->input_count; ++k)
    for (int i = 0; i < kBlock; ++i) rig.input(k)[i] = 0.0f;
  for (int i = 0; i < kBlock; ++i) rig.input(1)[i] = 0.7f * static_cast<float>(std::sin(i * 0.05));
}

void time_blocks(benchmark::State& state, RecordRig& rig) {
  for (int i = 0; i < 8; ++i) rig.process(kBlock);
  for (auto _ : state) {
    rig.process(kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, rig.output(1), kBlock);
}

void BM_DualResonatorAlone(benchmark::State& state) { run_dual_resonator_voice(state, {}, 8); }

void BM_MultimodeLowpass24(benchmark::State& state) {
  RecordRig rig(create_vn_multimode_filter("44100 1024 f"));
  rig.setInt(kMultimodeResonanceId, 90);
  fill_inputs(rig);
  time_blocks(state, rig);
}

// The envelope input sweeps slowly (no jump fade), so every update designs three formants.
void BM_MultimodeVowelSwept(benchmark::State& state) {
  RecordRig rig(create_vn_multimode_filter("44100 1024 f"));
  rig.setInt(kMultimodeTypeId, kMultimodeEmphasisedVowel);
  rig.setInt(kMultimodeEnvCutoffId, 64);
  fill_inputs(rig);
  for (int i = 0; i < kBlock; ++i) rig.input(4)[i] = 0.2f * static_cast<float>(std::sin(i * 0.02));
  time_blocks(state, rig);
}

void BM_DistortionOversampled(benchmark::State& state) {
  RecordRig rig(create_distortion("44100 1024 d"));
  rig.loadState(" distortion_type 3 drive 381.567 tone 1.12507 level 0.284689 }");
  fill_inputs(rig);
  time_blocks(state, rig);
}

void BM_DistortionCrossfading(benchmark::State& state) {
  RecordRig rig(create_distortion("44100 1024 d"));
  rig.loadState(" distortion_type 1 drive 29.8664 }");
  fill_inputs(rig);
  for (int i = 0; i < 8; ++i) rig.process(kBlock);
  bool on = false;
  for (auto _ : state) {
    state.PauseTiming();
    rig.setInt(0xffff, on ? 1 : 0);
    on = !on;
    state.ResumeTiming();
    rig.process(kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  report_sounding(state, rig.output(1), kBlock);
}

}  // namespace

BENCHMARK(BM_DualResonatorAlone);
BENCHMARK(BM_MultimodeLowpass24);
BENCHMARK(BM_MultimodeVowelSwept);
BENCHMARK(BM_DistortionOversampled);
BENCHMARK(BM_DistortionCrossfading);
