// Rand15: a small linear congruential generator of 15-bit integers 0..32767, the range of the C
// library's rand, kept per object so that no two modules share one sequence or one lock.
#pragma once

#include <cstdint>

struct Rand15 {
  uint32_t state = 1;

  int next() {
    state = state * 1103515245u + 12345u;
    return static_cast<int>((state >> 16) & 0x7fffu);
  }
};
