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
  if (shape < kEqLowShelf || shape > kEqHighShelf || !(rate > 0)) return {1, 0, 0, 0, 0};
  const float w = std::clamp(hz * (kTwoPiF / rate), kLowestAngle, kHighestAngle);
  const CosSin cs{std::cos(w), std::sin(w)};
  q = std::clamp(q, kLeastQ, kMostQ);
  const float a = std::pow(10.0f, 0.025f * std::clamp(gain, -kGainLimit, kGainLimit));
  const float alpha = cs.s / (2 * q);
  const float beta = 2 * std::sqrt(a) * alpha;
  switch (shape) {
    case kEqLowShelf: return normalized(cookbook_low_shelf(a, cs.c, beta));
    case kEqHighpass: return normalized(cookbook_highpass(cs.c, alpha));
    case kEqPeak: return normalized(cookbook_peak(a, cs.c, alpha));
    case kEqLowpass: return normalized(cookbook_lowpass(cs.c, alpha));
    default: return normalized(cookbook_high_shelf(a, cs.c, beta));
  }
}
