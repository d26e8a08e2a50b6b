// Processor time: what a verdict on the work a budget let run counts. A busy machine stretches
// the wall-clock time of that work, never this, and a budget that stops by the wall clock has
// spent no more of it than its own time; work a stop failed to end grows it past any bound. The
// calling thread's own is platform's thread_clock_seconds; this is the whole process's, which
// also holds what a host call's work costs on the threads the call waits for (the idle thread's
// script that holds the instance).
#pragma once

#include <time.h>

#include <chrono>

inline double process_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What a piece of work took: a lower bound on what a budget let run holds on the wall-clock
// time (load only lengthens it), an upper bound on the processor time.
struct Spent {
  std::chrono::duration<double> wall{}, cpu{};
};

template <class Work>
Spent spent_on(Work&& work) {
  const auto wall = std::chrono::steady_clock::now();
  const double cpu = process_cpu_seconds();
  work();
  return {std::chrono::steady_clock::now() - wall,
          std::chrono::duration<double>(process_cpu_seconds() - cpu)};
}

// The process's processor time a piece of work took.
template <class Work>
std::chrono::duration<double> cpu_time_of(Work&& work) {
  return spent_on(work).cpu;
}
