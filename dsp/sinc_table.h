// The windowed-sinc tables of the band-limited oscillators (32 entries per zero crossing, a
// raised-cosine window) and the lookup of one impulse in them. Each table is built once, at its
// first use, and never written again, so voices on other threads read it while it stays still.
#pragma once

#include <array>
#include <cmath>

#include "dsp/constants.h"

constexpr int kSincStepsPerCrossing = 32;

// 64 N + 1 entries; entry i lies at x = i / 32 - N crossings, the peak at index 32 N.
template <int N>
std::array<float, 64 * N + 1> build_sinc_table() {
  std::array<float, 64 * N + 1> table{};
  const double window = kPi / (N + 0.5);
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const double x = i * 0.03125 - N;
    table[i] = x == 0.0 ? 1.0f
                        : static_cast<float>(std::sin(kPi * x) / (kPi * x) *
                                             (std::cos(x * window) + 1.0) * 0.5);
  }
  return table;
}

// The vco's table (6 crossings each side) and the vn_vco's (13); thread-safe first builds.
inline const std::array<float, 385>& vco_sinc_table() {
  static const std::array<float, 385> table = build_sinc_table<6>();
  return table;
}
inline const std::array<float, 833>& vn_vco_sinc_table() {
  static const std::array<float, 833> table = build_sinc_table<13>();
  return table;
}

// An impulse of amplitude a at table index k with fraction f; 0 outside the table's span.
template <size_t Size>
inline float sinc_lookup(const std::array<float, Size>& table, int k, float f, float a) {
  if (k < 0 || k > static_cast<int>(Size) - 2) return 0.0f;
  return (table[k + 1] * f + table[k] * (1.0f - f)) * a;
}
