// Cost of the modulation matrix with every slot routed, per block of 256 frames at 44100 Hz,
// beside the dual resonator voice at its defaults in the same program. Counters give the time
// per block and per routed slot-sample. Making a matrix of 64 inputs and up to 1024 outputs
// (65,536 gains, the most a creation text may ask for) and loading a state text of every gain
// are timed too, per gain.
//
// Measured on the shared 8-core build machine while other builds ran: 4 x 4 1.9 us, 8 x 8 7.1 us,
// 16 x 16 28 us per block (about 0.43 ns per routed slot-sample); the dual resonator voice 20 ns
// per sample (5.1 us per block) in the same run.
// Creation and load of 64 x 64 / 64 x 256 / 64 x 1024, on the shared 16-core machine: with the
// parameter lookups walking the list, 15 / 292 / 4013 ms and 43 / 627 / 10602 ms (62 and
// 162 us a gain at the largest); looked up by id and name, 1.2 / 5.6 / 34.5 ms and
// 0.8 / 4.7 / 29.1 ms (0.29 to 0.52 us a gain).
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "benchmarks/bench_counters.h"
#include "benchmarks/yardstick.h"
#include "catalogue/creator_table.h"
#include "modular/module_tree.h"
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

ModuleRecord* create_matrix(int inputs, int outputs) {
  const std::string text =
      "44100 1024 " + std::to_string(inputs) + " " + std::to_string(outputs) + " m";
  return class_creator_table().creator(DirectModulationMatrixModule::typeKey)(text.c_str());
}

// A script's creation text or a host chunk makes a matrix of inputs x outputs gains at once.
void run_matrix_creation(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0)), outputs = static_cast<int>(state.range(1));
  for (auto _ : state) {
    ModuleRecord* record = create_matrix(inputs, outputs);
    if (!record || record->parameters->count != inputs * outputs) {
      state.SkipWithError("the matrix was not made with every gain");
      module_free(record);
      return;
    }
    module_free(record);
  }
  state.counters["time_per_gain"] = time_per_unit(static_cast<double>(inputs) * outputs);
}

// Loading a saved state text that sets every gain; the last gain is checked to have taken it.
void run_matrix_load(benchmark::State& state) {
  const int inputs = static_cast<int>(state.range(0)), outputs = static_cast<int>(state.range(1));
  const int gains = inputs * outputs;
  RecordRig rig(create_matrix(inputs, outputs));
  for (int id = 0; id < gains; ++id) rig.setPhysical(id, 0.001f * static_cast<float>(id % 997));
  const std::string body = rig.saveState() + "}\n";
  rig.setPhysical(gains - 1, 0.0f);
  for (auto _ : state) rig.loadState(body);
  if (module_get_parameter_float(rig.record(), gains - 1) == 0.0f)
    state.SkipWithError("the load did not set the last gain");
  state.counters["time_per_gain"] = time_per_unit(gains);
}

void run_dual_resonator(benchmark::State& state) { run_dual_resonator_voice(state); }

}  // namespace

BENCHMARK(run_matrix)->Name("DirectModulationMatrix/all_routed")->Arg(4)->Arg(8)->Arg(16);
BENCHMARK(run_matrix_creation)->Name("DirectModulationMatrix/create")
    ->Args({64, 64})->Args({64, 256})->Args({64, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(run_matrix_load)->Name("DirectModulationMatrix/load")
    ->Args({64, 64})->Args({64, 256})->Args({64, 1024})->Unit(benchmark::kMillisecond);
BENCHMARK(run_dual_resonator)->Name("DualResonator/defaults");
