// Save and load of the module-tree state text of graphs of 1000 and 4000 leaf records.
// Best of 3 to 5 runs, the machine loaded by other builds (1000 / 4000 records, per record):
// before: save 2.94 / 12.35 ms (2.9 / 3.1 us), load 14.4 / 199 ms (14.4 / 49.8 us), quadratic;
// after indexing the children and reading words through the buffer: save 2.90 / 12.03 ms,
// load 0.81 / 3.44 ms (0.81 / 0.86 us per record). An idle machine once gave save 2.5 us and
// load 10.9 us per record at 1000 records before.
#include <benchmark/benchmark.h>

#include <sstream>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_graph.h"

namespace {

void set_per_record(benchmark::State& state, int records) {
  state.counters["per_record"] = time_per_unit(records);
}

void state_text_save(benchmark::State& state) {
  GraphRig synth(bench::chain(static_cast<int>(state.range(0))));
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
  GraphRig synth(bench::chain(static_cast<int>(state.range(0))));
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

BENCHMARK(state_text_save)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
BENCHMARK(state_text_load)->Arg(1000)->Arg(4000)->Unit(benchmark::kMicrosecond);
