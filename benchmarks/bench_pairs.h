// Two players timed block for block in one loop: a change in the machine's load falls on both
// alike, so the median of the pairs' ratios holds where two lone benchmarks would not.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

struct PairTimes {
  double firstSeconds;   // median of the first's blocks
  double secondSeconds;  // median of the second's blocks
  double ratio;          // median of second / first
};

// Each iteration runs first(), then second(), each timed on its own.
template <class First, class Second>
PairTimes time_pairs(benchmark::State& state, First first, Second second) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> firstSeconds, secondSeconds, ratios;
  for (std::vector<double>* times : {&firstSeconds, &secondSeconds, &ratios})
    times->reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    first();
    const Clock::time_point between = Clock::now();
    second();
    const Clock::time_point end = Clock::now();
    firstSeconds.push_back(std::chrono::duration<double>(between - start).count());
    secondSeconds.push_back(std::chrono::duration<double>(end - between).count());
    ratios.push_back(secondSeconds.back() / firstSeconds.back());
  }
  return {median(firstSeconds), median(secondSeconds), median(ratios)};
}

}  // namespace bench
