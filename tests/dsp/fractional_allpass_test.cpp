// The tuning all-pass: a sine at its design angle comes out delayed by the delay asked and at
// full level, a delay of one sample is a plain delay, and no delay or angle can make it unstable.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/fractional_allpass.h"

namespace {

TEST(FractionalAllpass, DelaysASineAtItsDesignAngleByTheDelayAtFullLevel) {
  const struct {
    double delay, angle;
  } rows[] = {{0.5, 0.01}, {0.73, 0.05}, {1.0, 0.3}, {1.21, 0.3}, {1.49, 0.6}, {0.6, 1.6}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.delay << " at " << row.angle);
    FractionalAllpass allpass;
    allpass.eta = fractional_allpass_eta(row.delay, row.angle);
    double worst = 0;
    for (int n = 0; n < 20000; ++n) {
      const float y = allpass.run(static_cast<float>(std::sin(row.angle * n)));
      if (n >= 10000)
        worst = std::fmax(worst, std::fabs(y - std::sin(row.angle * (n - row.delay))));
    }
    EXPECT_LT(worst, 1e-5);
  }
}

TEST(FractionalAllpass, OneSampleIsAPlainDelaySampleForSample) {
  FractionalAllpass allpass;
  allpass.eta = fractional_allpass_eta(1.0, 0.2);
  EXPECT_EQ(allpass.eta, 0.0f);
  const std::vector<float> in = {1.0f, -0.3f, 1e-30f, 7.5f, -2e20f, 0.1f};
  float previous = 0.0f;
  for (float x : in) {
    EXPECT_EQ(allpass.run(x), previous);
    previous = x;
  }
}

TEST(FractionalAllpass, AnyDelayOrAngleKeepsItsPoleInside) {
  const double values[] = {-1e9, -1, 0, 1e-9, 0.2, 0.5, 1, 1.5, 1.7, 2, 3, 3.14159, 10, 1e9,
                           std::nan("")};
  for (double delay : values)
    for (double angle : values) {
      const float eta = fractional_allpass_eta(delay, angle);
      ASSERT_TRUE(std::isfinite(eta)) << delay << " " << angle;
      EXPECT_LT(std::fabs(eta), 0.85f) << delay << " " << angle;
    }
}

}  // namespace
