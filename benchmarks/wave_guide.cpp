// Cost of the waveguide instruments per sample: the organ with eight notes sounding (eight
// records, one pipe each, as a polyphonic keyboard plays it), the flute's one voice with its
// twelve tone-hole junctions, and the tube reverb, beside the dual resonator alone at quality 3
// (71 modes) in the same program; 256-frame blocks at 44100 Hz.
//
// Measured on the shared 8-core build machine while other builds ran (mean of 3 runs, ns per
// sample): organ with eight notes 320 (40 a note), flute 139 (its twelve junctions cost about
// 100 of it), tube reverb 32, dual resonator alone at quality 3 76.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "modules/modal/dual_resonator.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/reverb.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;
constexpr int kOrganNotes[] = {48, 55, 60, 64, 67, 72, 76, 79};

// Gate and pressure held, pitch on the note; a few blocks to start the note.
std::unique_ptr<RecordRig> blown(ModuleRecord* record, int note) {
  auto rig = std::make_unique<RecordRig>(record);
  std::fill(rig->input(1), rig->input(1) + kBlock, 1.0f);
  std::fill(rig->input(2), rig->input(2) + kBlock, 1.0f);
  std::fill(rig->input(3), rig->input(3) + kBlock, (note - 60) / 12.0f);
  for (int i = 0; i < 64; ++i) rig->process(kBlock);
  return rig;
}

void time_voices(benchmark::State& state, std::vector<std::unique_ptr<RecordRig>>& voices) {
  for (auto _ : state)
    for (auto& v : voices) {
      v->process(kBlock);
      benchmark::DoNotOptimize(v->output(1)[kBlock - 1]);
    }
  state.counters["time_per_sample"] = time_per_unit(kBlock);
  const int count = static_cast<int>(voices.size());
  report_sounding(state, quietest_of(count, kBlock, [&](int v) { return voices[v]->output(1); }));
}

void BM_OrganEightNotes(benchmark::State& state) {
  std::vector<std::unique_ptr<RecordRig>> voices;
  for (int note : kOrganNotes) voices.push_back(blown(create_organ("44100 1024 organ"), note));
  time_voices(state, voices);
}

void BM_Flute(benchmark::State& state) {
  std::vector<std::unique_ptr<RecordRig>> voices;
  voices.push_back(blown(create_flute_resonator("44100 1024 flute"), 72));
  time_voices(state, voices);
}

void BM_TubeReverb(benchmark::State& state) {
  std::vector<std::unique_ptr<RecordRig>> voices;
  voices.push_back(std::make_unique<RecordRig>(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 r")));
  voices[0]->setInt(1, 120);
  voices[0]->input(1)[0] = 1.0f;
  time_voices(state, voices);
}

// The known reference: one dual-resonator voice, resonator a alone at quality 3.
void BM_DualResonatorAlone(benchmark::State& state) {
  run_dual_resonator_voice(state, {{dual::kAlone, 1}, {50, 1}, {45, 3}});
}

}  // namespace

BENCHMARK(BM_OrganEightNotes);
BENCHMARK(BM_Flute);
BENCHMARK(BM_TubeReverb);
BENCHMARK(BM_DualResonatorAlone);
