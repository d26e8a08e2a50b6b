// The cost of every type a graph script creates by key, as the graph's cost table holds it
// (script/synth/module_costs.cpp): each made from its default creation text at 44100 Hz and
// played in 256-frame blocks with the catalogue sweep's drive (gates, notes, steps and noise,
// repeating every second), its inputs filled within the timing. After the runs the program
// prints the table's rows: nanoseconds per frame, rounded up to a multiple of the floor.
//
// Paste the rows into the table only from a quiet machine; the committed table is data, so no
// test's verdict depends on the speed of the machine it runs on.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/type_repository.h"
#include "script/synth/module_costs.h"
#include "tests/script/synth/sweep/swept_types.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlock = 256;

void time_type(benchmark::State& state, const SweptType& type) {
  std::string error;
  ModuleRecord* record = type.make(kRate, error);
  if (!record || !record->process) {
    state.SkipWithError(error.empty() ? "no block routine" : error.c_str());
    if (record) module_free(record);
    return;
  }
  RecordRig rig(record, kBlock);
  record->reset(record);
  record->start(record);
  int offset = 0;
  for (auto _ : state) {
    fill_sweep_inputs(rig, offset, kBlock, kRate);
    rig.process(kBlock);
    offset = (offset + kBlock) % kRate;
  }
  state.counters["ns_per_frame"] =
      benchmark::Counter(kBlock * 1e-9, benchmark::Counter::kIsIterationInvariantRate |
                                            benchmark::Counter::kInvert);
}

// Keeps every run's time per frame under its type's key, and shows the runs as usual.
class TableReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto counter = run.counters.find("ns_per_frame");
      if (run.error_occurred || counter == run.counters.end()) continue;
      double& cost = costs[run.run_name.function_name];
      cost = std::max(cost, counter->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> costs;
};

void print_table(const std::map<std::string, double>& costs) {
  for (const auto& [key, nanoseconds] : costs) {
    const auto floors = static_cast<unsigned>(std::ceil(nanoseconds / kModuleCostFloor));
    std::printf("    {\"%s\", %u},\n", key.c_str(), std::max(floors, 1u) * kModuleCostFloor);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<SweptType> types = swept_types();
  for (const SweptType& type : types)
    if (sweep_repository().findModuleType(type.key.c_str()))
      benchmark::RegisterBenchmark(type.key.c_str(), time_type, type)->MinTime(0.05);
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_table(reporter.costs);
  benchmark::Shutdown();
  return 0;
}
