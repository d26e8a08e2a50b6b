// What the delay-line tests share: a long stretch of noise to feed, and a fingerprint of what the
// lines hold, to tell that a message wrote nothing there.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <span>
#include <vector>

inline std::vector<float> noise_stretch(unsigned seed) {
  std::minstd_rand draw(seed);
  std::uniform_real_distribution<float> level(-1.0f, 1.0f);
  std::vector<float> noise(100003);
  for (float& x : noise) x = level(draw);
  return noise;
}

// FNV-1a over the bits of every sample.
inline uint64_t fingerprint(std::initializer_list<std::span<const float>> lines) {
  uint64_t hash = 14695981039346656037ull;
  for (const std::span<const float> line : lines)
    for (const float x : line) {
      uint32_t bits;
      std::memcpy(&bits, &x, sizeof bits);
      hash = (hash ^ bits) * 1099511628211ull;
    }
  return hash;
}
