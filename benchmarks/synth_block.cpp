// The block loop's own cost: a graph of 1000 records whose process routines do nothing, run at
// 64, 256 and 1024 frames; reported as nanoseconds of engine overhead per record per block.
// Baseline (per_module, median of 5, 8-core build machine under load): 2.65 ns at 64 frames,
// 2.29 ns at 256, 3.08 ns at 1024; an idle machine gave 2.21, 2.21 and 2.36 ns.
#include <benchmark/benchmark.h>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_graph.h"
#include "modular/midi_state.h"

namespace {

constexpr int kLeaves = 1000;

void synth_block(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  GraphRig synth(bench::chain(kLeaves));
  t_midi_state* midi = create_midi_state();
  if (!synth.initialize(44100, nullptr, nullptr, midi, nullptr)) {
    state.SkipWithError("graph not built");
    free_midi_state(midi);
    return;
  }
  const int records = static_cast<int>(synth.modules().size());
  for (auto _ : state) {
    midi_state_clear_block(midi);
    benchmark::DoNotOptimize(synth.process(midi, nullptr, frames, nullptr));
  }
  state.counters["per_module"] = time_per_unit(records);
  state.counters["records"] = records;
  free_midi_state(midi);
}

}  // namespace

BENCHMARK(synth_block)->Arg(64)->Arg(256)->Arg(1024);
