// Signals the equaliser and reverb tests run through their records: a repeatable white noise
// and a whole signal rendered through input 1.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/record_rig.h"

// Uniform noise in [-1, 1) from a linear congruential generator.
inline std::vector<float> lcg_noise(int n, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 8388608.0f - 1;
  }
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
