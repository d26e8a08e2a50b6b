// A graph filled to its bound of work at 44.1, 96 and 192 kHz: as many modules of one costly type
// as the cost table lets in at the rate (guitar_amplifier; brass; plate at 50 modes), each block
// of 256 frames played through LuaSynthInterface::process (under the common memory cap: what is
// timed is the work, not the engine's 64 MB). The
// counter real_time_percent is the block's time over the block's own audio time; the bound
// promises at most kGraphCostBound's share (50 %) on the machine the table was measured on, and
// the engine's walks between modules come on top of the table's rows.
//
// Measured on a 15-core AMD EPYC while other builds ran (load about 30), RelWithDebInfo, the
// table measured in the same session: see the README's figures.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "modular/midi_events.h"
#include "script/synth/lua_synth.h"
#include "script/synth/module_costs.h"
#include "tests/script/synth/rig/script_synth_rig.h"

namespace {

constexpr int kBlock = 256;

struct Filled {
  const char* key;
  const char* init;
};

constexpr Filled kFilled[] = {{"guitar_amplifier", ""},
                              {"brass", ""},
                              {"plate", "1.2 1 261.62 10 50 0.3 0.25 0.3 0.25"}};

void filled_graph(benchmark::State& state, Filled filled, int rate) {
  ScriptSynthRig rig;
  const unsigned cost =
      module_frame_cost(rig.repository.findModuleType(filled.key), filled.key, filled.init, rate);
  const auto count = static_cast<int>(graph_frame_cost_bound(rate) / cost);
  const std::string body = "for i = 1, " + std::to_string(count) + " do g.add('m' .. i, '" +
                           filled.key + "', '" + filled.init + "') end";
  if (!rig.bind("return function(g) " + body + " end") ||
      !rig.engine.prepare(static_cast<float>(rate))) {
    state.SkipWithError(("graph not built: " + rig.engine.synth()->buildError()).c_str());
    return;
  }
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  for (auto _ : state) {
    events.clear();
    rig.engine.process(&events, nullptr, nullptr, outputs, kBlock, 0, 2, nullptr);
  }
  benchmark::DoNotOptimize(left.data());
  state.counters["modules"] = count;
  state.counters["frame_cost_ns"] = static_cast<double>(rig.engine.synth()->frameCost());
  // Seconds per iteration over the block's audio seconds, as a percentage.
  state.counters["real_time_percent"] = benchmark::Counter(
      kBlock / (100.0 * rate), benchmark::Counter::kIsIterationInvariantRate |
                                   benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Filled& filled : kFilled)
    for (int rate : {44100, 96000, 192000})
      benchmark::RegisterBenchmark(
          (std::string(filled.key) + "/" + std::to_string(rate)).c_str(), filled_graph, filled,
          rate)
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
