// What the reverberator and the sync chorus (each mode, on its own clock) cost per stereo sample
// beside the vco (its default pulse, per sample), in 256-frame blocks at 44100 Hz with noise on
// the audio inputs.
//
// Measured on an 8-core AMD EPYC (Zen 2) while other builds ran: the median of three repetitions,
// ns per (stereo) sample.
//   vco    reverberator (largest room)   sync chorus mode 0   mode 1   mode 2
//   11.2   11.4                          23.8                 38.4     21.9
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "benchmarks/bench_record.h"
#include "modules/analog/modulation/sync_chorus.h"
#include "modules/analog/oscillators/vco.h"
#include "modules/analog/reverbs/reverberator.h"

namespace {

constexpr int kBlock = 256;

void run(benchmark::State& state, RecordRig& rig) {
  fill_inputs_with_noise(rig, kBlock);
  // The chorus's clock input stays silent: it runs on its own clock.
  if (rig.record()->input_count == 3) std::fill(rig.input(1), rig.input(1) + kBlock, 0.0f);
  time_record_blocks(state, rig, kBlock);
}

void BM_Vco(benchmark::State& state) {
  RecordRig vco(create_vco("44100 1024 o"));
  std::fill(vco.input(1), vco.input(1) + kBlock, 0.0f);
  time_record_blocks(state, vco, kBlock);
}

void BM_Reverberator(benchmark::State& state) {
  RecordRig reverb(create_reverberator("44100 1024 r"));
  reverb.setInt(kReverbSizeId, 3);
  run(state, reverb);
}

void BM_SyncChorus(benchmark::State& state) {
  RecordRig chorus(create_vn_sync_chorus("44100 1024 c"));
  chorus.loadState("steps_param 0 mix 0.5 depth 0.002 mode " + std::to_string(state.range(0)) + " }");
  run(state, chorus);
}

}  // namespace

BENCHMARK(BM_Vco);
BENCHMARK(BM_Reverberator);
BENCHMARK(BM_SyncChorus)->Arg(0)->Arg(1)->Arg(2);
