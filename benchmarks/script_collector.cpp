// The audio thread's script work that could grow with a pooled state's heap (the 64 MB audio
// cap), beside a block of 256 frames at 48 kHz (5,333 us):
// - the time budget's stop of a script that never returns, on a churned heap of 2^19 live
//   tables among as many dead ones (each iteration is the first stop of a budget of its own);
// - one collector step at a block end (step_script_collector) while the heap holds a table of
//   2^19 string keys.
// Calls are timed on the thread's CPU clock; worst_us is the slowest single call of the run and
// over_5333us how many took longer than a block.
//
// Neither may grow with the heap: the coroutines get the stop as they are resumed
// (script_coroutines.h) rather than by a walk of the state's objects, and a big table is
// traversed a piece a step (cmake/lua51_collector.patch).
// Measured on a 15-core AMD EPYC at load 9 to 15 (other builds ran), RelWithDebInfo:
//   first stop on a churned heap     42 us, worst 302 (none over a block)
//   collector step, big table        21 us, worst 230 (none over a block)
#include <benchmark/benchmark.h>

#include <string>

#include "benchmarks/bench_worst_call.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_pool.h"

namespace {

constexpr double kBlockMicroseconds = 256 * 1e6 / 48000;

// A pooled state with the product's libraries, whose heap the chunk made.
struct PooledHeap {
  explicit PooledHeap(const char* chunk) : state(script_pool_new_state()) {
    open_script_libraries(state);
    made = luaL_dostring(state, chunk) == 0;
    if (!made) why = lua_tostring(state, -1) ? lua_tostring(state, -1) : "";
    lua_settop(state, 0);
  }
  ~PooledHeap() { script_pool_close_state(state); }
  PooledHeap(const PooledHeap&) = delete;
  PooledHeap& operator=(const PooledHeap&) = delete;

  lua_State* state;
  bool made = false;
  std::string why;
};

constexpr const char* kChurnedHeap =
    "kept = {} for i = 1, 2^20 do local t = { i } if i % 2 == 0 then kept[#kept + 1] = t end\n"
    "  if i % 4096 == 0 then collectgarbage('step', 64) end end";

void first_stop_on_a_churned_heap(benchmark::State& state) {
  PooledHeap heap(kChurnedHeap);
  if (!heap.made) return state.SkipWithError(("the heap could not be made: " + heap.why).c_str());
  bench::time_each_call(state, kBlockMicroseconds, [&] {
    const ScriptTimeBudget budget(heap.state, 0.0);
    if (luaL_loadstring(heap.state, "while true do end") == 0) lua_pcall(heap.state, 0, 0, 0);
    lua_settop(heap.state, 0);
  });
}
BENCHMARK(first_stop_on_a_churned_heap)->Unit(benchmark::kMicrosecond);

constexpr const char* kBigTable =
    "big = {} for i = 1, 2^19 do big['key ' .. i] = i end collectgarbage('stop')";

void collector_step_beside_a_big_table(benchmark::State& state) {
  PooledHeap heap(kBigTable);
  if (!heap.made) return state.SkipWithError(("the heap could not be made: " + heap.why).c_str());
  bench::time_each_call(state, kBlockMicroseconds, [&] { step_script_collector(heap.state); });
}
BENCHMARK(collector_step_beside_a_big_table)->Unit(benchmark::kMicrosecond);

}  // namespace
