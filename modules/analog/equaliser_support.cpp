// The first design's sections: the cookbook shelves, peak, high-pass and low-pass.
#include "modules/analog/equaliser_support.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"

namespace {
// Far beyond the controls' ranges (+-18 dB, Q 0.1..6), and still finite in every coefficient.
constexpr float kGainLimit = 60.0f;
constexpr float kLeastQ = 0.01f;
constexpr float kMostQ = 100.0f;
// A corner at 0 Hz would put a double pole on the unit circle, one past 0.9 pi would alias.
constexpr float kLowestAngle = 1e-4f;
constexpr float kHighestAngle = 2.8274333f;
}  // namespace

BiquadCoefficients<float> equaliser_section(int shape, float gain, float hz, float q, float rate) {
  // The rate test is written as a negation so that a NaN rate also takes the pass-through set.
  if (shape < kEqLowShelf || shape > kEqHighShelf || !(rate > 0)) return {1, 0, 0, 0, 0};
  const float w = std::clamp(hz * (kTwoPiF / rate), kLowestAngle, kHighestAngle);
  const CosSin cs{std::cos(w), std::sin(w)};
  q = std::clamp(q, kLeastQ, kMostQ);
  // This is the square root of the linear gain, as the cookbook formulas expect: 18 dB gives
  // 10^0.45 = 2.82, whose square is 7.94.
  const float a = std::pow(10.0f, 0.025f * std::clamp(gain, -kGainLimit, kGainLimit));
  const float alpha = cs.s / (2 * q);
  const float beta = 2 * std::sqrt(a) * alpha;
  switch (shape) {
    case kEqLowShelf: return normalized(cookbook_low_shelf(a, cs.c, beta));
    case kEqHighpass: return normalized(cookbook_highpass(cs.c, alpha));
    case kEqPeak: return normalized(cookbook_peak(a, cs.c, alpha));
    case kEqLowpass: return normalized(cookbook_lowpass(cs.c, alpha));
    // Only the high shelf arrives here, since the range check above has returned for other values.
    default: return normalized(cookbook_high_shelf(a, cs.c, beta));
  }
}

namespace {
float held_angle(float w) { return std::clamp(w, kLowestAngle, kHighestAngle); }
float held_gain(float g) { return std::clamp(g, 1e-3f, 1e3f); }
}  // namespace

float design_angle_in_double(float hz, float rate) { return static_cast<float>(2.0 * hz * kPi / rate); }

// At 0 Hz the response is k / j = r * r = g, at Nyquist it is 1. Splitting the gain as its square
// root puts half of the decibels at w.
BiquadDesign<float> held_first_order_low_shelf(float w, float g) {
  const double t = std::tan(0.5 * held_angle(w)), r = std::sqrt(static_cast<double>(held_gain(g)));
  const float k = static_cast<float>(r * t), j = static_cast<float>(t / r);
  return {1 + k, k - 1, 0, 1 + j, j - 1, 0};
}

BiquadDesign<float> held_first_order_high_shelf(float w, float g) {
  g = held_gain(g);
  const float k = static_cast<float>(std::sqrt(static_cast<double>(g)) * std::tan(0.5 * held_angle(w)));
  return {k + g, k - g, 0, k + 1, k - 1, 0};
}

BiquadDesign<float> gain_peak(float w, float g, float q) {
  w = held_angle(w);
  g = held_gain(g);
  const float alpha = static_cast<float>(std::sin(static_cast<double>(w))) / (2 * std::clamp(q, kLeastQ, kMostQ));
  const float c = static_cast<float>(std::cos(static_cast<double>(w)));
  return {1 + alpha * g, -2 * c, 1 - alpha * g, 1 + alpha, -2 * c, 1 - alpha};
}

float run_ramped_chain(RampedFilterCoefficients* sets, float (*y)[2], int count, float& x1, float x) {
  // No second input history is kept, so the first section must have b2 at 0; a first-order shelf
  // belongs there.
  float u = x, u1 = x1, u2 = 0;
  for (int s = 0; s < count; ++s) {
    const float out = sets[s].section(u, u1, u2, y[s][0], y[s][1]);
    // The next section needs this one's two earlier outputs as its input history, so they are
    // saved before the shift overwrites them.
    u1 = y[s][0];
    u2 = y[s][1];
    y[s][1] = y[s][0];
    y[s][0] = out;
    u = out;
  }
  x1 = x;
  // Coefficients step after the last section has run, so a frame is filtered with one consistent
  // set.
  for (int s = 0; s < count; ++s) sets[s].advance();
  return u;
}
