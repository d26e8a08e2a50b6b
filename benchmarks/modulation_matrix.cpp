// Cost of the modulation matrix with every slot routed, per block of 256 frames at 44100 Hz,
// beside the dual resonator voice at its defaults in the same program. Counters give the time
// per block and per routed slot-sample.
//
// Measured on the shared 8-core build machine while other builds ran: 4 x 4 1.9 us, 8 x 8 7.1 us,
// 16 x 16 28 us per block (about 0.43 ns per routed slot-sample); the dual resonator voice 20 ns
// per sample (5.1 us per block) in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "catalogue/creator_table.h"
#include "modules/classes/modulation_matrix.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 256;

void run_matrix(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::string text = "44100 1024 " + std::to_string(side) + " " + std::to_string(side) + " m";
  RecordRig rig(class_creator_table().creator(DirectModulationMatrixModule::typeKey)(text.c_str()));
  for (int id = 0; id < side * side; ++id) rig.setPhysical(id, 0.1f);
  for (int i = 1; i <= side; ++i) {
    for (int k = 0; k < kBlock; ++k) rig.input(i)[k] = 0.001f * static_cast<float>(k + i);
  }
  for (auto _ : state) {
    rig.process(kBlock);
    benchmark::DoNotOptimize(rig.output(side)[kBlock - 1]);
  }
  state.counters["time_per_block"] = time_per_unit(1);
  state.counters["time_per_slot_sample"] = time_per_unit(static_cast<double>(kBlock) * side * side);
  report_sounding(state, quietest_of(side, kBlock, [&](int j) { return rig.output(j + 1); }));
}

void run_dual_resonator(benchmark::State& state) { run_dual_resonator_voice(state); }

}  // namespace

BENCHMARK(run_matrix)->Name("DirectModulationMatrix/all_routed")->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(run_dual_resonator)->Name("DualResonator/defaults");
