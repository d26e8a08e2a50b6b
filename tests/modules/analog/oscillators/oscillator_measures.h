// Measurements of rendered oscillators: the settled part of a signal without its mean, its
// strongest frequency, whether a frequency is among its peaks, and the duty cycle of a pulse.
#pragma once

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "tests/support/signal.h"

constexpr double kOscillatorRate = 44100;

// The signal from frame `from` on, its mean taken off.
inline std::vector<float> settled(std::vector<float> x, int from) {
  x.erase(x.begin(), x.begin() + from);
  const double mean = std::accumulate(x.begin(), x.end(), 0.0) / x.size();
  for (float& v : x) v = static_cast<float>(v - mean);
  return x;
}

inline double strongest_frequency(const std::vector<float>& x) {
  const std::vector<SpectralPeak> peaks = spectral_peaks(x, kOscillatorRate, 4);
  return peaks.empty() ? 0.0 : peaks[0].frequency;
}

// Whether the spectrum holds a peak within 5 cents of the frequency.
inline bool has_peak_near(const std::vector<float>& x, double hertz) {
  const std::vector<SpectralPeak> peaks = spectral_peaks(x, kOscillatorRate, 200, -40);
  const SpectralPeak* near = nearest_peak(peaks, hertz);
  return near && std::fabs(cents_between(near->frequency, hertz)) < 5;
}

// The share of a window's samples above the middle of its swing.
inline double duty_cycle(const std::vector<float>& x, int from, int to) {
  const auto [lo, hi] = std::minmax_element(x.begin() + from, x.begin() + to);
  const float middle = (*lo + *hi) / 2;
  return std::count_if(x.begin() + from, x.begin() + to, [middle](float v) { return v > middle; }) /
         static_cast<double>(to - from);
}

// Frames between the first two rising crossings of zero from frame `from` on; -1 without two.
inline int period_of(const std::vector<float>& x, int from = 1) {
  int first = -1;
  for (size_t i = std::max(from, 1); i < x.size(); ++i)
    if (x[i - 1] <= 0 && x[i] > 0) {
      if (first >= 0) return static_cast<int>(i) - first;
      first = static_cast<int>(i);
    }
  return -1;
}
