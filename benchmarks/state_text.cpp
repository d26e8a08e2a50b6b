// Save and load of a 1000-record graph's module-tree state text, reported per record.
// Baseline (per_record, median of 3, build machine under load): save 3.9 us (84 kB of text),
// load 14.2 us; an idle machine gave 2.5 us and 10.9 us.
#include <benchmark/benchmark.h>

#include <sstream>

#include "benchmarks/bench_graph.h"

namespace {

constexpr int kLeaves = 1000;

void set_per_record(benchmark::State& state, int records) {
  state.counters["per_record"] = benchmark::Counter(
      static_cast<double>(records), benchmark::Counter::kIsIterationInvariantRate |
                                                benchmark::Counter::kInvert);
}

void state_text_save(benchmark::State& state) {
  GraphRig synth(bench::chain(kLeaves));
  if (!synth.initialize(44100, nullptr, nullptr, nullptr, nullptr)) {
    state.SkipWithError("graph not built");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::ostringstream text;
    synth.saveModuleState(1, text);
    bytes = text.str().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  set_per_record(state, static_cast<int>(synth.modules().size()));
}

void state_text_load(benchmark::State& state) {
  GraphRig synth(bench::chain(kLeaves));
  if (!synth.initialize(44100, nullptr, nullptr, nullptr, nullptr)) {
    state.SkipWithError("graph not built");
    return;
  }
  std::ostringstream saved;
  synth.saveModuleState(1, saved);
  const std::string text = saved.str();
  for (auto _ : state) {
    std::istringstream stream(text);
    benchmark::DoNotOptimize(synth.loadModuleState(1, stream, false));
  }
  set_per_record(state, static_cast<int>(synth.modules().size()));
}

}  // namespace

BENCHMARK(state_text_save);
BENCHMARK(state_text_load);
