// The benchmarks' shared report: the time one unit of work takes (a sample, a mode-sample, a
// record, an operation), given how many units one iteration does.
#pragma once

#include <benchmark/benchmark.h>

inline benchmark::Counter time_per_unit(double unitsPerIteration) {
  return benchmark::Counter(unitsPerIteration,
                            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
