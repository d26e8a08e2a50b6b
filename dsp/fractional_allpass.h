// The first-order all-pass that tunes a waveguide loop between whole samples: it delays by a
// fraction of a sample and passes every frequency at full level, so a loop cut to whole cells
// sounds its note at any rate. Its phase delay is exact at one angle, the loop's fundamental.
#pragma once

#include <cmath>

// The delays it is designed for: within this span the coefficient stays small (within -0.2 and
// 0.34 at low angles) and the phase delay nearly flat around the fundamental.
constexpr double kFractionalAllpassShortest = 0.5;
constexpr double kFractionalAllpassLongest = 1.5;

// y = eta x + x1 - eta y1; eta = 0 is a plain one-sample delay, sample for sample.
struct FractionalAllpass {
  float eta = 0.0f;
  float x1 = 0.0f, y1 = 0.0f;

  float run(float x) {
    const float y = eta * x + x1 - eta * y1;
    x1 = x;
    y1 = y;
    return y;
  }
  void clear() { x1 = y1 = 0.0f; }
};

// The coefficient whose phase delay at `angle` (radians a sample, 0 < angle < pi) is `delay`
// samples, the delay held to the span above and the angle to where that span stays designable
// (below pi / 1.25, the sine's zero at the longest delay). The phase of (eta + z^-1) / (1 + eta
// z^-1) at w is -w - 2 atan(eta sin w / (1 + eta cos w)): it is -delay w where
// eta = sin((1 - delay) w / 2) / sin((1 + delay) w / 2), which tends to (1 - delay) / (1 + delay)
// at low angles.
inline float fractional_allpass_eta(double delay, double angle) {
  constexpr double kHighestAngle = 2.0;  // below pi / 1.25
  const double d =
      std::fmin(std::fmax(delay, kFractionalAllpassShortest), kFractionalAllpassLongest);
  const double w = std::fmin(std::fmax(angle, 1e-6), kHighestAngle);
  return static_cast<float>(std::sin((1 - d) * w / 2) / std::sin((1 + d) * w / 2));
}
