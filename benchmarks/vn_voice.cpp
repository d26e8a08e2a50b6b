// What the vn_ voice's oscillator and envelope cost per voice-sample beside the adsr (the
// envelope of the control-chain benchmark) and the dual resonator voice (the modules' common
// yardstick): the vn_vco's band-limited sawtooth, plain and with its pitch swept by modulation 1,
// its synchronised pulse, and the vn_vadsr under a gate that starts a note every 4096 frames,
// all in 256-frame blocks at 44100 Hz.
//
// Measured on an 8-core AMD EPYC while other builds ran (load 12 to 14): the median of
// three repetitions of 0.2 s, ns per voice-sample (the yardstick per sample).
//   vn_vco saw   saw swept   sync pulse swept   vn_vadsr   adsr   dual resonator voice
//   9.3          8.2         14.5               5.4        1.8    20.1
// The vn_vadsr runs its state machine on every frame; the adsr skips held stretches in vectors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "dsp/constants.h"
#include "modules/analog/envelopes.h"
#include "modules/analog/vn_vadsr.h"
#include "modules/analog/vn_vco.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kNoteFrames = 4096;
constexpr int kSweepFrames = 66150;

void per_sample(benchmark::State& state) {
  state.counters["time_per_voice_sample"] = time_per_unit(kBlock);
}

// The oscillator at 523 Hz; a sweep moves modulation 1 over an octave every 1.5 s.
void run_vco(benchmark::State& state, int wave, int sync, bool sweep) {
  RecordRig rig(create_vn_vco("44100 1024 osc"));
  ModuleRecord* record = rig.record();
  rig.setInt(13, sync);
  rig.setInt(4, wave);
  rig.setInt(1, 4);
  rig.setInt(5, 64);
  rig.setInt(18, 30);
  // The sweep is computed before the timing: one cycle of 66150 frames, taken block by block.
  std::vector<float> modulation(kSweepFrames);
  for (int i = 0; i < kSweepFrames; ++i)
    modulation[i] = sweep ? static_cast<float>(0.5 + 0.5 * std::sin(kTwoPi * i / kSweepFrames)) : 0;
  int at = 0;
  for (auto _ : state) {
    std::copy_n(modulation.begin() + at, kBlock, rig.input(2));
    at = (at + kBlock) % (kSweepFrames - kBlock);
    record->process(record, kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  per_sample(state);
  report_sounding(state, rig.output(1), kBlock);
}

void BM_VnVcoSaw(benchmark::State& state) { run_vco(state, kVnSaw, 0, false); }
void BM_VnVcoSawSwept(benchmark::State& state) { run_vco(state, kVnSaw, 0, true); }
void BM_VnVcoSyncPulseSwept(benchmark::State& state) { run_vco(state, kVnPulse, 1, true); }

// A note of 3000 frames in every 4096: attack, decay, sustain and release all run.
template <class Create>
void run_envelope(benchmark::State& state, Create create, const char* text) {
  RecordRig rig(create(text));
  ModuleRecord* record = rig.record();
  long frame = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBlock; ++i, ++frame) {
      rig.input(1)[i] = frame % kNoteFrames < 3000 ? 1.0f : 0.0f;
      if (record->input_count > 1) rig.input(2)[i] = 0.5f;
    }
    record->process(record, kBlock);
    benchmark::DoNotOptimize(rig.output(1)[kBlock - 1]);
  }
  per_sample(state);
  report_sounding(state, rig.output(1), kBlock);
}

void BM_VnVadsr(benchmark::State& state) {
  run_envelope(state, create_vn_vadsr, "44100 1024 0.005 0.02 0.6 0.02 0 env");
}
void BM_Adsr(benchmark::State& state) {
  run_envelope(state, create_adsr, "44100 1024 0.005 0.02 0.6 0.02 env");
}

// The yardstick: the dual resonator voice at its default quality, ringing.
void BM_DualResonatorVoice(benchmark::State& state) { run_dual_resonator_voice(state, {}, 8); }

BENCHMARK(BM_VnVcoSaw);
BENCHMARK(BM_VnVcoSawSwept);
BENCHMARK(BM_VnVcoSyncPulseSwept);
BENCHMARK(BM_VnVadsr);
BENCHMARK(BM_Adsr);
BENCHMARK(BM_DualResonatorVoice);

}  // namespace
