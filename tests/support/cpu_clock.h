// The calling thread's own CPU time: what a verdict on the work a budget let run counts. A busy
// machine stretches the wall-clock time of that work, never this, and a budget that stops by the
// wall clock has spent no more of it than its own time.
#pragma once

#include <time.h>

inline double thread_cpu_seconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
