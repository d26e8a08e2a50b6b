// Bounds that keep a recursion's poles inside the unit circle where a design's extremes would put
// them on or past it; designs that already lie inside are left exactly as they are.
#pragma once

#include <cmath>

// The largest step k of the smoother y = k x + (1 - k) y1 that still settles: its pole 1 - k
// reaches -1 at k = 2 and leaves the unit circle past it; at 1.99 it rings at -0.99 and dies away.
constexpr float kLargestSmootherStep = 1.99f;

// The fraction of its stability limit that a coefficient held at an extreme goes to: its pole
// then stays inside the unit circle by more than single-precision rounding moves it.
constexpr float kStabilityMargin = 0.999f;

// Holds a lightly damped two-pole pair z^2 + a1 z + a2 (poles near z = 1, a2 > 0) strictly inside
// the unit circle where its single-precision design rounded a pole onto or past it. At angles
// whose square falls below the spacing of floats near 2, 1 + a1 + a2 (the pair's stiffness)
// rounds to 0 and leaves a pole at z = 1; a tiny damping rounds a2 to 1. Either edge moves by
// the few floats rounding took it (the lowest angle and the slowest decay the pair can carry); a
// pair already inside, or one further out than rounding goes, is left exactly as it is.
inline void hold_pair_inside(float& a1, float& a2) {
  constexpr int kRoundingSteps = 4;
  if (!(a2 > 0)) return;
  if (!(a2 < 1)) a2 = std::nextafter(1.0f, 0.0f);
  for (int step = 0; step < kRoundingSteps && 1 + static_cast<double>(a1) + a2 <= 0; ++step)
    a1 = std::nextafter(a1, 0.0f);
}

// Whether every root of z^3 + a1 z^2 + a2 z + a3 lies strictly inside the unit circle (Jury's
// test, taken in double on the coefficients as they run): poles clustered near 1 can pass it
// each alone yet not once multiplied out in single precision.
inline bool cubic_poles_inside(double a1, double a2, double a3) {
  return 1 + a1 + a2 + a3 > 0 && 1 - a1 + a2 - a3 > 0 && std::fabs(a3) < 1 &&
         std::fabs(1 - a3 * a3) > std::fabs(a2 - a1 * a3);
}
