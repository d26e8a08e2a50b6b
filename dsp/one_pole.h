// First-order sections in direct form II: w = x - a1 w1, y = b0 w + b1 w1. The bilinear low-pass
// design (tangent taken as sine over cosine at 3.14159) serves the string models' nut, palm and
// plectrum filters.
#pragma once

#include <cmath>

#include "dsp/constants.h"

struct OnePoleCoefficients {
  float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f;
};

struct OnePoleState {
  float w1 = 0.0f;

  float run(const OnePoleCoefficients& k, float x) {
    const float w = x - k.a1 * w1;
    const float y = k.b0 * w + k.b1 * w1;
    w1 = w;
    return y;
  }
};

// Low-pass with its corner at the angle pi fc / rate (below pi / 2): gain 1 at 0 Hz, 0 at half
// the rate.
inline OnePoleCoefficients bilinear_lowpass_at(float angle) {
  const float k = std::sin(angle) / std::cos(angle);
  const float b = k / (k + 1.0f);
  return {b, b, (k - 1.0f) / (k + 1.0f)};
}

inline OnePoleCoefficients bilinear_lowpass(float fc, float rate) {
  return bilinear_lowpass_at(kPiFivePlacesF * fc / rate);
}
