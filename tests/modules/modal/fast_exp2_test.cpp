// The shared 2^x approximation: exact powers of two at whole arguments, the cubic's values
// rounded as the formulas round them, and wild arguments held to numbers.
#include <gtest/gtest.h>

#include <cmath>

#include "modules/modal/fast_exp2.h"

namespace {

TEST(FastExp2, WholeArgumentsArePowersOfTwo) {
  for (int n = -12; n <= 12; ++n)
    EXPECT_EQ(fast_exp2(static_cast<float>(n)), std::ldexp(1.0f, n)) << n;
}

// y = f ln 2 and the cubic each in double, rounded to single: a float-only evaluation lands
// one unit of the last place away on these arguments.
TEST(FastExp2, FractionsRoundOnlyWhereTheFormulaRounds) {
  struct Row { float x, expected; };
  for (Row row : {Row{0.7f, 0x1.a03242p+0f}, Row{-0.3f, 0x1.a03242p-1f},
                  Row{-1.2f, 0x1.be0c4ep-2f},
                  Row{1.95f, 0x1.eeb2f2p+1f}})
    EXPECT_EQ(fast_exp2(row.x), row.expected) << row.x;
  EXPECT_NEAR(fast_exp2(0.5f), std::sqrt(2.0f), 2e-3);
}

TEST(FastExp2, WildArgumentsAreNeverNaN) {
  EXPECT_FALSE(std::isnan(fast_exp2(1e30f)));
  EXPECT_EQ(fast_exp2(-1e30f), fast_exp2(std::nanf("")));
  EXPECT_GE(fast_exp2(-1e30f), 0.0f);
}

}  // namespace

// The control modules use the same 2^x: their split of x by truncation toward zero (then one
// down when the fraction is negative) gives the same whole part and fraction as the floor.
TEST(FastExp2, TheControlModulesSplitByTruncationGivesTheSameValues) {
  const auto by_truncation = [](float x) {
    float n = std::trunc(x), f = x - n;
    if (f < 0) f += 1.0f, n -= 1.0f;
    const double u = static_cast<float>(f * 0.6931471805599453);
    const double m = static_cast<float>((u + 1) + u * u * (0.200064 * u + 0.5));
    return static_cast<float>(std::ldexp(m, static_cast<int>(n)));
  };
  for (float x = -100.0f; x < 100.0f; x += 0.000731f)
    ASSERT_EQ(fast_exp2(x), by_truncation(x)) << x;
  for (float x : {-1e-10f, -1.0f, -0.25f, -1e-30f, -99.999f})
    EXPECT_EQ(fast_exp2(x), by_truncation(x)) << x;
  EXPECT_EQ(fast_exp2(-0.25f), fast_exp2(0.75f) * 0.5f);
  EXPECT_NEAR(fast_exp2(0.5f), std::sqrt(2.0f), std::sqrt(2.0f) * 8e-4f);
  EXPECT_EQ(fast_exp2(0.0f), 1.0f);
  EXPECT_EQ(fast_exp2(-1.0f), 0.5f);
}
