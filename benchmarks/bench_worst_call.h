// Calls timed one by one on the thread's CPU clock (a busy machine's preemptions do not count as
// a slow call): worst_us is the slowest single call of the run, and over_<n>us how many took
// longer than the given bound.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <string>

namespace bench {

inline double thread_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) * 1e-3;
}

// Runs call once per iteration, timing each call for the worst.
template <class Call>
void time_each_call(benchmark::State& state, double slowMicroseconds, Call call) {
  double worst = 0.0;
  double over = 0.0;
  for (auto _ : state) {
    const double start = thread_microseconds();
    call();
    const double spent = thread_microseconds() - start;
    worst = std::max(worst, spent);
    over += spent > slowMicroseconds ? 1.0 : 0.0;
  }
  state.counters["worst_us"] = worst;
  state.counters["over_" + std::to_string(static_cast<long>(slowMicroseconds)) + "us"] = over;
}

}  // namespace bench
