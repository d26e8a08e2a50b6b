// Whether the running CPU has the instruction sets that loops built for them need; asked once
// by each loop table at start-up.
#pragma once

inline bool cpu_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
