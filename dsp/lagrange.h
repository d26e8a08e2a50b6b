// Five-point Lagrange weights of a fractional delay, in the closed form the waveguide strings
// tune with: weight k belongs to the sample k steps older than the newest.
#pragma once

#include <array>

template <class T>
std::array<T, 5> lagrange5_weights(T d) {
  const T d1 = d - 1, d2 = d - 2, d3 = d - 3, d4 = d - 4;
  return {d1 * d2 * d3 * d4 / 24, -d * d2 * d3 * d4 / 6, d * d1 * d3 * d4 / 4,
          -d * d1 * d2 * d4 / 6, d * d1 * d2 * d3 / 24};
}

// The weighted sum of five taps, newest first.
template <class T>
T lagrange5_sum(const std::array<T, 5>& weights, const T* taps) {
  return weights[0] * taps[0] + weights[1] * taps[1] + weights[2] * taps[2] +
         weights[3] * taps[3] + weights[4] * taps[4];
}
