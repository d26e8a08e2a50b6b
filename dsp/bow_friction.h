// A bow's friction solved within the sample against a body that answers a force at once: the
// body's velocity is h F + its history, so the relative velocity v meets v = u - h F(v), with u
// the relative velocity the history alone leaves. Read from the last sample instead, the loop
// would carry a sample's delay whose phase (and so which modes the bow drives) changes with the
// rate.
#pragma once

#include <cmath>

// The friction curve F(v) = c v / (v^2 + e): c the bow's force scale, e the width of its stick
// region.
struct BowCurve {
  float c, e;
};

inline double bow_friction(const BowCurve& curve, double v) {
  return curve.c * v / (v * v + curve.e);
}

namespace bow_friction_detail {

// The real root of t^3 + p t + q = 0 nearest `near`: one root, or three where the curve folds.
inline double depressed_root_near(double p, double q, double near) {
  const double half = q / 2, third = p / 3;
  const double d = half * half + third * third * third;
  if (d >= 0) {
    // The cube root of the larger term alone, so the two terms never cancel.
    const double w = std::cbrt(-half - std::copysign(std::sqrt(d), half));
    return w == 0 ? 0 : w - third / w;
  }
  const double r = 2 * std::sqrt(-third);
  const double angle = std::acos(std::fmax(-1.0, std::fmin(1.0, half / (third * r / 2)))) / 3;
  constexpr double kTurnThird = 2.0943951023931957;  // 2 pi / 3
  double best = r * std::cos(angle);
  for (int k = 1; k < 3; ++k) {
    const double t = r * std::cos(angle - k * kTurnThird);
    if (std::fabs(t - near) < std::fabs(best - near)) best = t;
  }
  return best;
}

}  // namespace bow_friction_detail

// The relative velocity meeting v = u - h F(v): a cubic once multiplied by v^2 + e. Where the
// curve folds back past the body's answer there are three; the one nearest `previous` keeps the
// bow sticking or slipping as it was until that state is gone.
inline double bow_relative_velocity(const BowCurve& curve, double h, double u, double previous) {
  const double b = -u, c = curve.e + h * curve.c, d = -u * curve.e;
  const double shift = b / 3;
  const double p = c - b * shift, q = d + shift * (2 * shift * shift - c);
  return bow_friction_detail::depressed_root_near(p, q, previous + shift) - shift;
}
