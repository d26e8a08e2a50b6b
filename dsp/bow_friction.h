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

// A root of the friction's cubic, the start of the step that found it (`from`), that step
// (v = from - step), and about 1 / the cubic's slope at the root.
struct BowRoot {
  double v, from, step, inverse_slope;
};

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

// The closed form's root of v^3 + b v^2 + c v + d = 0 nearest `near`.
inline double cubic_root_near(double b, double c, double d, double near) {
  const double shift = b / 3;
  const double p = c - b * shift, q = d + shift * (2 * shift * shift - c);
  return depressed_root_near(p, q, near + shift) - shift;
}

// Halley's steps on the cubic v^3 + b v^2 + c v + d from `start`, at most kHalleySteps: from a
// start near the root one or two settle it. False where they do not settle (the root they started
// by is gone, and the steps wander towards another). The last step's slope over its denominator
// is 1 / the slope at the root to the step's first order, which spares a second division where
// only a guess is asked of it.
constexpr int kHalleySteps = 4;
inline bool halley_root(double b, double c, double d, double start, BowRoot& root) {
  double v = start;
  for (int k = 0; k < kHalleySteps; ++k) {
    // Summed as two halves side by side rather than in Horner's chain of five.
    const double square = v * v;
    const double value = (square + c) * v + (b * square + d);
    const double slope = (3 * square + c) + 2 * b * v;
    const double bend = 3 * v + b;  // half the curvature
    const double inverse_slope = slope / (slope * slope - value * bend);
    const double step = value * inverse_slope;
    // What is left after a step is about (bend^2 + slope) step^3 / slope^2: settled where that
    // falls below 1e-8 of a unit of velocity, under the rounding of the float modes that the
    // body's velocity is summed from every frame. A bound a hundred times tighter asks a bowed
    // string for a second step in a fifth of its frames rather than a twelfth.
    const double cube = step * step * std::fabs(step);
    if ((bend * bend + std::fabs(slope)) * cube <= 1e-8 * slope * slope) {
      root = {v - step, v, step, inverse_slope};
      return std::isfinite(root.v);
    }
    v -= step;
  }
  return false;
}

// The root nearest `near` among `root` and the two the cubic leaves once divided by v - root:
// those are real only where the curve folds.
inline double nearest_of_three(double b, double c, double root, double near) {
  const double qb = root + b, qc = c + root * qb;
  const double discriminant = qb * qb - 4 * qc;
  if (discriminant < 0) return root;
  const double large = -0.5 * (qb + std::copysign(std::sqrt(discriminant), qb));
  double best = root;
  for (double t : {large, large != 0 ? qc / large : 0.0})
    if (std::fabs(t - near) < std::fabs(best - near)) best = t;
  return best;
}

}  // namespace bow_friction_detail

// The relative velocity meeting v = u - h F(v): a cubic once multiplied by v^2 + e. Where the
// curve folds back past the body's answer there are three; the one nearest `previous` keeps the
// bow sticking or slipping as it was until that state is gone. Halley's steps find a root at the
// cost of a division or two, from `start` where the root is the only one (u, or better a guess
// from the last frame's) and from `previous` where the curve folds; the closed form (cube roots,
// or an arc cosine where the curve folds) only where they do not settle.
inline BowRoot bow_root(const BowCurve& curve, double h, double u, double previous,
                        double start) {
  using namespace bow_friction_detail;
  const double b = -u, c = curve.e + h * curve.c, d = -u * curve.e;
  // The curve folds only where h c passes 8 e.
  const bool folds = h * curve.c > 8 * curve.e;
  BowRoot root;
  const bool settled = halley_root(b, c, d, folds ? previous : start, root);
  if (settled && !folds) return root;
  const double v =
      settled ? nearest_of_three(b, c, root.v, previous) : cubic_root_near(b, c, d, previous);
  return {v, v, 0, 1 / ((3 * v + 2 * b) * v + c)};
}

inline double bow_relative_velocity(const BowCurve& curve, double h, double u, double previous) {
  return bow_root(curve, h, u, previous, u).v;
}

// How the root v moves with u, from 1 / the cubic's slope there: a guess of the next frame's root
// from this one's, good to the square of u's move.
inline double bow_root_slope(const BowCurve& curve, const BowRoot& root) {
  return (root.v * root.v + curve.e) * root.inverse_slope;
}

// The friction at the root against u, plus `extra` (a share found apart from the root), with
// inverse_h = 1 / h: there F(v) is (u - v) / h, which spares the curve's division where h c is at
// least e / 8 (below, the root's rounding divided by h would outweigh the curve's own). Summed as
// extra + (u - from) / h + step / h, it waits on the root's last step for one multiply and an add.
inline double bow_friction_at_root(const BowCurve& curve, double h, double inverse_h, double u,
                                   const BowRoot& root, double extra) {
  if (h * curve.c < curve.e / 8) return extra + bow_friction(curve, root.v);
  return (extra + (u - root.from) * inverse_h) + root.step * inverse_h;
}
