// Cost of the chord model a chord detector carries: building its three voicing tables (once per
// detector, at creation) and one voicing choice (once per detected chord, on the audio thread)
// in each chord mode, over every written root-position chord on eight roots; beside them in the
// same program the dual resonator voice as the catalogue creates it, per sample in 256-frame
// blocks at 44100 Hz.
//
// Measured on the 8-core AMD EPYC (Zen 2) while other builds ran: the three tables 0.35 ms a
// detector; one choice 0.29 to 0.35 us (power chords cheapest, open modes dearest, which look in
// two tables), some eleven samples of the dual resonator voice at 29.6 ns a sample.
#include <benchmark/benchmark.h>

#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "modules/modal/zub_resonator.h"
#include "modules/strumming/chord_voicing_choice.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

struct HeldChord {
  uint8_t velocity[128] = {};
};

std::vector<HeldChord> written_chords(const VoicingTables& tables) {
  std::vector<HeldChord> chords;
  for (const ChordDefinition& d : tables.movable.definitions) {
    if (d.inversion != 0 || d.shapes.empty()) continue;
    for (int root = 40; root < 64; root += 3) {
      HeldChord c;
      c.velocity[root] = 100;
      for (int interval : d.intervals.values) c.velocity[root + interval] = 100;
      chords.push_back(c);
    }
  }
  return chords;
}

void BM_BuildVoicingTables(benchmark::State& state) {
  for (auto _ : state) {
    VoicingTables tables;
    benchmark::DoNotOptimize(tables.movable.byMask[72]);
  }
  state.counters["time_per_build"] = time_per_unit(1);
}

void BM_ChooseVoicing(benchmark::State& state) {
  const VoicingTables tables;
  const std::vector<HeldChord> chords = written_chords(tables);
  VoicingInputs inputs;
  inputs.chordMode = static_cast<int>(state.range(0));
  inputs.stringNote = {64, 60, 55, 52, 48, -1};
  for (auto _ : state) {
    for (const HeldChord& c : chords) {
      inputs.heldVelocity = c.velocity;
      const VoicingChoice choice = ChordVoicer(tables, inputs).choose();
      benchmark::DoNotOptimize(choice.offset);
    }
  }
  state.counters["time_per_choice"] = time_per_unit(static_cast<double>(chords.size()));
}

void BM_DualResonatorVoiceDefaultQuality(benchmark::State& state) { run_dual_resonator_voice(state); }

BENCHMARK(BM_BuildVoicingTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChooseVoicing)->DenseRange(kMovableRoot, kPowerchord);
BENCHMARK(BM_DualResonatorVoiceDefaultQuality);

}  // namespace
