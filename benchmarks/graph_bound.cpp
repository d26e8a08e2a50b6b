// A graph filled to its bound of work at 44.1, 96 and 192 kHz: as many modules of one type as
// the cost table lets in at the rate, each at its costliest setting
// (benchmarks/costliest_settings.h), played through LuaSynthInterface::process in host calls of
// 256 frames and of 32 (under the common memory cap: what is timed is the work, not the engine's
// 64 MB). The types: costly ones (guitar_amplifier; brass; plate and string at 50 modes; organ)
// and cheap ones by the hundred or thousand (a graph holds at most 4096 modules, so a type at
// the table's floor fills it at 96 and 192 kHz only). Each graph plays with its inputs at rest,
// and again with every input of every module fed by one noise module ("/noise"). The counter
// real_time_percent is the call's time over the call's own audio time; the bound promises at
// most kGraphCostBound's share, 60 %, on one core of the machine the table was measured on.
// The engine's walk between modules (about 10 ns a module a call) is in no row: at 256 frames
// it is under a twentieth of a nanosecond a frame, inside each row's rounding and the floor.
//
// Measured pinned to a core of the 15-core AMD EPYC (`taskset -c 13` and `-c 14`, other builds
// on other cores), RelWithDebInfo, `--benchmark_repetitions=3
// --benchmark_enable_random_interleaving`, the medians of two runs; at 44.1, 96 and 192 kHz in
// calls of 256 frames, before the table held for noise at every input (and before the bodies'
// gate edges and the organ's pipe starts waited for credit) -> now:
//   at rest: guitar_amplifier (channel 2) 56-59, 57-61, 55-59 -> 47, 46, 42-43 % (in calls of
//   32: 62-64, 58-60, 57 -> 47, 46-47, 43 %); brass 30-31, 31-32, 29-38 -> 27, 25-27, 26 %;
//   plate 16, 15, 15-17 -> 16, 16-17, 16 %; string 16-18, 14-15, 14 -> 14, 15, 16-18 %; organ
//   8, 4-5, 2 -> 39-42, 38-39, 37-38 % (its row fell from 255-896 to 59-61, so a graph holds 4
//   to 15 times as many); noise 20-21, 39-42, 39-48 -> 22, 42, 42-43 %; lowpass1 28-29, 27-28,
//   27 -> 27 %; gain 11-16 -> 11-15 %; adsr 9-14 % (18-30 % in calls of 32) -> 3-4 % (6-8 %; its
//   row rose from 3 to 9-10); vca 5 -> 4-5 %; mix2 8-12 -> 10-11 %.
//   fed noise at every input: plate 457, 431-490, 395-409 -> 53-55, 52, 51 %; string 453-455,
//   414-418, 380-390 -> 49-50, 50, 53-54 %; adsr 118-155 -> 48, 47-48, 41 %; organ 83-102, 87,
//   72-86 -> 58-61, 53-58, 52-54 %; guitar_amplifier 68-74, 68-73, 67-68 -> 57-58, 55-56, 50 %;
//   brass 57-64 -> 55, 47-48, 48 %; the cheap types as at rest.
// The runs met a machine at a load of 42 to 48 on its 15 cores, swapping. Noise at a damper or
// a gate once recomputed a body's every mode, or started an organ pipe (clearing its line),
// every other frame: the bodies' edges now wait for credit after a burst of three
// (dsp/change_credit.h), the organ's starts after a burst of two, and each row is the larger of
// what the catalogue sweep's drive and noise at every input cost (benchmarks/module_costs), so
// the envelope's row covers a gate taking an edge every other frame. The tight one is the organ
// fed noise at 44.1 kHz, about its row (spells at that load gave 85-93 %): 230 organs' pipes
// outgrow the caches that the table's 16 copies stay in. A resonator or a voice at rest idles
// below its row.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "benchmarks/costliest_settings.h"
#include "modular/midi_events.h"
#include "script/synth/lua_synth.h"
#include "script/synth/module_costs.h"
#include "tests/script/synth/rig/script_synth_rig.h"

namespace {

struct Filled {
  const char* key;
  const char* init;
};

constexpr Filled kFilled[] = {{"guitar_amplifier", ""},
                              {"brass", ""},
                              {"plate", "1.2 1 261.62 10 50 0.3 0.25 0.3 0.25"},
                              {"string", "1 261.62 10 0 50 0.2 0.2"},
                              {"organ", ""},
                              {"noise", ""},
                              {"gain", ""},
                              {"vca", ""},
                              {"lowpass1", ""},
                              {"mix2", ""},
                              {"adsr", ""}};

constexpr const char* kNoiseSource = "noise_source";

// Sets each costliest setting of the type on the module just added.
std::string costliest_settings(const ZUBModuleTypeUse& type) {
  std::string lines;
  for (const CostliestSetting& setting : kCostliestSettings)
    if (std::string(type.key()) == setting.key)
      lines += " g.setOldSchoolValue(" +
               std::to_string(catalogue_parameter_id(type, setting.parameter)) + ", " +
               std::to_string(setting.midi) + ")";
  return lines;
}

// Feeds every input of the module just added from the noise source; an input that takes no
// signal (MIDI events) refuses it and stays as it was.
std::string noise_at_inputs(const ZUBModuleTypeUse& type) {
  std::string lines;
  for (uint32_t input = 1; input <= type.inputCount(); ++input)
    lines += std::string(" pcall(g.connect, '") + kNoiseSource + "', 1, " +
             std::to_string(input) + ")";
  return lines;
}

void filled_graph(benchmark::State& state, Filled filled, int rate, int call, bool driven) {
  ScriptSynthRig rig;
  const ZUBModuleTypeUse& type = *rig.repository.findModuleType(filled.key);
  const unsigned cost = module_frame_cost(&type, filled.key, filled.init, rate);
  const unsigned long long source =
      driven ? module_frame_cost(rig.repository.findModuleType("noise"), "noise", "", rate) : 0;
  const auto count = static_cast<int>((graph_frame_cost_bound(rate) - source) / cost);
  const std::string body =
      std::string(driven ? "g.add('" + std::string(kNoiseSource) + "', 'noise') " : "") +
      "for i = 1, " + std::to_string(count) + " do g.add('m' .. i, '" + filled.key + "', '" +
      filled.init + "')" + costliest_settings(type) + (driven ? noise_at_inputs(type) : "") +
      " end";
  if (!rig.bind("return function(g) " + body + " end") ||
      !rig.engine.prepare(static_cast<float>(rate))) {
    state.SkipWithError(("graph not built: " + rig.engine.synth()->buildError()).c_str());
    return;
  }
  const unsigned long long frameCost = rig.engine.synth()->frameCost();
  std::vector<float> left(call), right(call);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  for (auto _ : state) {
    events.clear();
    rig.engine.process(&events, nullptr, nullptr, outputs, call, 0, 2, nullptr);
  }
  benchmark::DoNotOptimize(left.data());
  // Those the graph holds: past its module ids the rest are left out.
  state.counters["modules"] = static_cast<double>((frameCost - source) / cost);
  state.counters["frame_cost_ns"] = static_cast<double>(frameCost);
  // Seconds per iteration over the call's audio seconds, as a percentage.
  state.counters["real_time_percent"] = benchmark::Counter(
      call / (100.0 * rate), benchmark::Counter::kIsIterationInvariantRate |
                                 benchmark::Counter::kInvert);
}

void register_filled(const Filled& filled, int rate, int call, bool driven) {
  const std::string name = std::string(filled.key) + "/" + std::to_string(rate) + "/" +
                           std::to_string(call) + (driven ? "/noise" : "");
  benchmark::RegisterBenchmark(name.c_str(), filled_graph, filled, rate, call, driven)
      ->Unit(benchmark::kMicrosecond)
      ->MinTime(0.3);
}

}  // namespace

int main(int argc, char** argv) {
  for (const Filled& filled : kFilled)
    for (int rate : {44100, 96000, 192000}) {
      for (int call : {256, 32}) register_filled(filled, rate, call, false);
      register_filled(filled, rate, 256, true);
    }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
