// A sub-synth on a pooled script state whose script-run module leaves a table and a string as
// garbage every block (the fixture graph pool_graphs.litter): a 256-frame block through the
// wrapper, which ends with the collector's bounded step, beside the same block through the inner
// engine alone (no step: the garbage stays and the pool grows from the system), and the step by
// itself. Calls are timed on the thread's CPU clock; worst_us is the slowest single call of the
// run and over_100us how many took longer than 100 us.
//
// Measured on an 8-core AMD EPYC at load 46 (other builds ran), RelWithDebInfo, medians of 3
// repetitions, the clock's own cost included:
//   block with the collector step      10.4 us   (28 of 89866 calls over 100 us)
//   block without the step             12.7 us   (478 of 68723 over 100 us)
//   the step alone                      6.4 us   (21 of 139100 over 100 us)
// Without the step the block is slower: its garbage reaches the system's allocator. The worst
// single calls (1 to 4 ms in every row) are the busy machine's, not the collector's.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "benchmarks/bench_counters.h"
#include "benchmarks/bench_worst_call.h"
#include "modular/midi_events.h"
#include "script/runtime/script_pool.h"
#include "script/synth/lua_synth_module.h"
#include "script/synth/old_school_synth_wrapper.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/test_environment.h"

namespace {

constexpr int kBlock = 256;
constexpr double kSlowMicroseconds = 100.0;

struct LitterEngine {
  LitterEngine() {
    EnvironmentSetting programFiles("PROGRAMFILES(X86)", fixture_folder("support").string());
    engine.reset(create_lua_synth_module("return {}, require('pool_graphs').litter", nullptr,
                                         &rig.repository));
    engine->open(static_cast<float>(ScriptSynthRig::kRate));
  }
  OldSchoolSynthWrapper& wrapper() { return *static_cast<OldSchoolSynthWrapper*>(engine.get()); }

  ScriptSynthRig rig;
  std::unique_ptr<ZubDSPInterface, void (*)(ZubDSPInterface*)> engine{nullptr,
                                                                     destroy_lua_synth_module};
};

// Runs call once per iteration, timing each call for the worst.
template <class Call>
void timed(benchmark::State& state, Call call) {
  bench::time_each_call(state, kSlowMicroseconds, call);
}

void block(benchmark::State& state, ZubDSPInterface& engine) {
  std::vector<float> left(kBlock), right(kBlock);
  float* outputs[2] = {left.data(), right.data()};
  MidiEventBuffer events;
  const auto play = [&] { engine.process(&events, nullptr, nullptr, outputs, kBlock, 0, 2, nullptr); };
  // A block's output reaches the host in the next block.
  play();
  timed(state, play);
  report_sounding(state, left.data(), kBlock);
}

void block_with_collector_step(benchmark::State& state) {
  LitterEngine litter;
  block(state, litter.wrapper());
}
BENCHMARK(block_with_collector_step)->Unit(benchmark::kMicrosecond);

void block_without_collector_step(benchmark::State& state) {
  LitterEngine litter;
  block(state, *litter.wrapper().innerInterface());
}
BENCHMARK(block_without_collector_step)->Unit(benchmark::kMicrosecond);

void collector_step_alone(benchmark::State& state) {
  LitterEngine litter;
  lua_State* script = litter.wrapper().scriptState();
  // Garbage for the steps to find, as a block leaves it.
  luaL_dostring(script, "for i = 1, 100000 do local t = { i } end");
  timed(state, [&] { step_script_collector(script); });
}
BENCHMARK(collector_step_alone)->Unit(benchmark::kMicrosecond);

}  // namespace
