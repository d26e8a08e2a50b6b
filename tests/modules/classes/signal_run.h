// Signals the class module tests run through their records and read back: a repeatable white
// noise, a whole signal rendered through input 1, and the rate of upward zero crossings.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/record_rig.h"
#include "tests/support/stress_play.h"

// Uniform noise in [-1, 1) from a linear congruential generator.
inline std::vector<float> lcg_noise(int n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) x = lcg_uniform(seed);
  return v;
}

// Output 1 of the record for the given input 1, in blocks of 256.
inline std::vector<float> run_through(RecordRig& rig, const std::vector<float>& in) {
  rig.clearTracks();
  rig.render(static_cast<int>(in.size()), 256, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) rig.input(1)[i] = in[offset + i];
  });
  return rig.track(1);
}

// Upward zero crossings per second of a signal at the given rate.
inline double rising_crossings(const std::vector<float>& x, int rate) {
  int n = 0;
  for (std::size_t i = 1; i < x.size(); ++i) n += x[i - 1] < 0 && x[i] >= 0;
  return n * static_cast<double>(rate) / static_cast<double>(x.size());
}
