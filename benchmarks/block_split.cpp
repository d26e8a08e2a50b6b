// What a host's split of a block costs: each example instrument with eight voices held, one
// 256-frame span played as one processReplacing call beside the same span as 32-frame calls and
// as calls of 1 to 3 frames (hosts split blocks at automation points and loop edges). Two
// instances, block for block in one loop so that the machine's load falls on both alike;
// split_ratio is the median of the spans' time ratios (split / whole): the figure to hold against
// 1.3 for 32-frame calls and 3 for 1-3-frame calls.
//
// Measured on the 15-core build machine while eight other builds ran, RelWithDebInfo, 1 s each
// (support, plucked, bowed, blown, strummed, horn):
//   collector step every call    32 frames 1.16 1.08 1.13 1.13 1.11 0.89
//                                1-3 frames 3.35 2.76 3.28 3.05 2.67 1.55
//   step paced by frames played  32 frames 1.10 1.06 1.08 1.09 1.08 0.82
//                                1-3 frames 2.45 2.04 2.29 2.22 2.21 1.38
// perf, before: the audio-thread state's collector took 14 % of a 1-3-frame run (a step for
// each call, whatever its length).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "benchmarks/bench_pairs.h"
#include "benchmarks/bench_span_player.h"

namespace {

using bench::kSpan;
using bench::SpanPlayer;

void split_against_whole(benchmark::State& state, const std::vector<int>& pieces) {
  const char* folder = bench::kExamples[state.range(0)];
  state.SetLabel(folder);
  SpanPlayer whole(folder, {kSpan});
  SpanPlayer split(folder, pieces);
  if (!whole.ready() || !split.ready()) return state.SkipWithError("example instrument missing");
  const bench::PairTimes times = bench::time_pairs(state, [&] { whole.run(); }, [&] { split.run(); });
  benchmark::DoNotOptimize(whole.left());
  benchmark::DoNotOptimize(split.left());
  state.counters["whole_us"] = times.firstSeconds * 1e6;
  state.counters["split_us"] = times.secondSeconds * 1e6;
  state.counters["split_ratio"] = times.ratio;
  report_sounding(state, quietest_of(2, kSpan, [&](int i) { return i ? split.left() : whole.left(); }));
}

void calls_of_32(benchmark::State& state) { split_against_whole(state, {32}); }
void calls_of_1_to_3(benchmark::State& state) { split_against_whole(state, {1, 3, 2, 3, 1, 2}); }

BENCHMARK(calls_of_32)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(calls_of_1_to_3)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace
