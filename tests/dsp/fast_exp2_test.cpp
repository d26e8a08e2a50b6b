// The fast 2^x variants: exact powers of two at whole arguments, each variant's own rounding on
// a table of fractions, closeness to 2^x, and wild arguments.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/constants.h"
#include "dsp/fast_exp2.h"

namespace {

using Exp2 = float (*)(float);

struct Variant {
  const char* name;
  Exp2 exp2;
};
constexpr Variant kVariants[] = {
    {"fast_exp2", fast_exp2},
    {"fast_exp2_single", fast_exp2_single},
    {"fast_exp2_single_ln2", fast_exp2_single_ln2},
};

TEST(FastExp2, WholeArgumentsArePowersOfTwo) {
  for (const Variant& v : kVariants)
    for (int n = -12; n <= 12; ++n)
      EXPECT_EQ(v.exp2(static_cast<float>(n)), std::ldexp(1.0f, n)) << v.name << " " << n;
}

// Worked out apart from this code, rounding each step where its formula rounds: the cubic in
// double lands one unit of the last place away from the cubic in float on most rows, and ln 2
// as a float moves the fraction by one unit on some others.
TEST(FastExp2, EachVariantRoundsWhereItsFormulaRounds) {
  struct Row { float x, inDouble, single, singleLn2; };
  const Row rows[] = {
      {0.7f, 0x1.a03242p+0f, 0x1.a0324p+0f, 0x1.a0324p+0f},
      {-0.3f, 0x1.a03242p-1f, 0x1.a0324p-1f, 0x1.a0324p-1f},
      {-1.2f, 0x1.be0c4ep-2f, 0x1.be0c5p-2f, 0x1.be0c5p-2f},
      {1.95f, 0x1.eeb2f2p+1f, 0x1.eeb2f4p+1f, 0x1.eeb2f4p+1f},
      {0.5f, 0x1.6a3ab8p+0f, 0x1.6a3ab8p+0f, 0x1.6a3ab8p+0f},
      {0.41f, 0x1.54441ep+0f, 0x1.54441cp+0f, 0x1.54442p+0f},
      {-0.46f, 0x1.74707p-1f, 0x1.74707p-1f, 0x1.747072p-1f},
      {0.82f, 0x1.c442dp+0f, 0x1.c442dp+0f, 0x1.c442d2p+0f},
      {-3.46f, 0x1.74707p-4f, 0x1.74707p-4f, 0x1.747072p-4f},
      {2.54f, 0x1.74707p+2f, 0x1.74707p+2f, 0x1.747072p+2f},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fast_exp2(row.x), row.inDouble) << row.x;
    EXPECT_EQ(fast_exp2_single(row.x), row.single) << row.x;
    EXPECT_EQ(fast_exp2_single_ln2(row.x), row.singleLn2) << row.x;
  }
}

// The cubic's coefficient is 0.200064, not 1/6: within 0.1 % of 2^x everywhere.
TEST(FastExp2, StaysCloseToTheTruePower) {
  for (const Variant& v : kVariants)
    for (float x = -3.0f; x < 3.0f; x += 0.173f)
      EXPECT_NEAR(v.exp2(x) / std::exp2(x), 1.0, 1e-3) << v.name << " " << x;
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
    const double u = static_cast<float>(f * kLn2);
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
