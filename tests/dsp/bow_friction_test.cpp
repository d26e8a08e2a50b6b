// The bow's friction solved within the sample: the relative velocity meets v = u - h F(v) on
// every curve, and where the curve folds into three such velocities the solver keeps the one
// nearest the last, as a bow that sticks or slips goes on doing so.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/bow_friction.h"

namespace {

struct Case {
  const char* what;
  BowCurve curve;
  double h, u, previous;
  int roots;  // how many velocities meet the equation
};

double residual(const Case& c, double v) { return v + c.h * bow_friction(c.curve, v) - c.u; }

// Every root within +-kSpan, found by sign changes on a fine grid and bisection.
constexpr double kSpan = 4, kStep = 1e-5;
std::vector<double> roots_of(const Case& c) {
  std::vector<double> roots;
  for (double a = -kSpan; a < kSpan; a += kStep) {
    double lo = a, hi = a + kStep;
    if ((residual(c, lo) > 0) == (residual(c, hi) > 0)) continue;
    for (int i = 0; i < 60; ++i) {
      const double mid = (lo + hi) / 2;
      ((residual(c, mid) > 0) == (residual(c, lo) > 0) ? lo : hi) = mid;
    }
    roots.push_back((lo + hi) / 2);
  }
  return roots;
}

TEST(BowFriction, SolvesTheFrictionWithinTheSample) {
  const BowCurve bow{24, 0.0016f}, reversed{-24, 0.0016f};
  const Case cases[] = {
      {"a body that does not answer at once", bow, 0, 0.3, 0, 1},
      {"a light body: one velocity", bow, 1e-5, 0.3, 0, 1},
      {"a light body, bow going the other way", bow, 1e-5, -0.3, 0, 1},
      // The curve folds for u between 0.298 and 0.343.
      {"the fold, the bow sticking", bow, 1e-3, 0.32, 0.01, 3},
      {"the fold, the bow slipping", bow, 1e-3, 0.32, 0.2, 3},
      {"the fold, from the middle root's side", bow, 1e-3, 0.32, 0.08, 3},
      {"the fold, the bow going the other way", bow, 1e-3, -0.32, -0.01, 3},
      {"past the fold: the stick is gone", bow, 1e-3, 0.5, 0.01, 1},
      {"a force below 0", reversed, 1e-5, 0.05, 0, 1},
  };
  for (const Case& c : cases) {
    const std::vector<double> roots = roots_of(c);
    ASSERT_EQ(static_cast<int>(roots.size()), c.roots) << c.what;
    double nearest = roots[0];
    for (double r : roots)
      if (std::fabs(r - c.previous) < std::fabs(nearest - c.previous)) nearest = r;
    const double v = bow_relative_velocity(c.curve, c.h, c.u, c.previous);
    EXPECT_NEAR(v, nearest, 1e-7) << c.what;
    EXPECT_NEAR(residual(c, v), 0, 1e-9) << c.what;
  }
}

}  // namespace
