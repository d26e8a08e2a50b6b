// The 15-bit random source (0..32767) that the module formulas assume. Each thread has its own
// sequence, seeded 1 until random15_seed is called, so a render is repeatable; Random15 is an
// independent generator for code that wants its own injectable seed, and the instance seeds give
// each such generator a different start.
#pragma once

#include <cstdint>

constexpr int kRandom15Max = 32767;

struct Random15 {
  uint32_t state = 1;

  explicit Random15(uint32_t seed = 1) : state(seed) {}
  void seed(uint32_t value) { state = value; }
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fff);
  }
};

int random15();
void random15_seed(uint32_t seed);

// The next seed of one sequence shared by the whole process: each instance that keeps a generator
// of its own draws one at creation, so no two instances play the same noise.
uint32_t random15_instance_seed();
// Restarts that sequence, so that instances made afterwards repeat an earlier render.
void random15_instance_seeds_from(uint32_t seed);
