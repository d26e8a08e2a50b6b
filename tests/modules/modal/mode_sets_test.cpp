// Mode sets of the resonating objects: ratios of each object type, grid shapes, Bessel zeros and
// the capacity of the mode-set buffers at every mode count.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/bessel.h"
#include "modules/modal/mode_sets.h"

namespace {

// Builds mode sets and checks them against the physics of each object. The expected ratios run as
// one parameterised test per object; the other mode-set tests call the builders directly on a set
// owned by the caller and look at its grid, shape rows and interpolation. The Bessel tests confirm
// tabled zeros by evaluating the function there.
struct RatioCase {
  const char* name;
  void (*build)(ModeSet&, int);
  int n;
  std::vector<double> ratios;
};

void PrintTo(const RatioCase& c, std::ostream* os) { *os << c.name << " of " << c.n << " modes"; }

class ModeSetRatios : public ::testing::TestWithParam<RatioCase> {};

TEST_P(ModeSetRatios, FollowTheObjectsPhysics) {
  const RatioCase& c = GetParam();
  ModeSet set;
  c.build(set, c.n);
  for (size_t k = 0; k < c.ratios.size(); ++k)
    EXPECT_NEAR(set.ratios[k], c.ratios[k], 2e-4 * c.ratios[k]) << c.name << " mode " << k;
}

// The plate's ratios are the squares of the rectangular membrane's: 1.4544 squared is about 2.115.
INSTANTIATE_TEST_SUITE_P(
    Objects, ModeSetRatios,
    ::testing::Values(
        RatioCase{"string", build_string_mode_set, 4, {1, 2, 3, 4}},
        RatioCase{"beam", build_beam_mode_set, 4, {1, 2.7564, 5.4044, 8.9331}},
        RatioCase{"bar", build_bar_mode_set, 6, {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2757}},
        RatioCase{"circular", build_circular_membrane_mode_set, 4, {1, 1.5934, 2.1356, 2.2954}},
        RatioCase{"membrane", build_membrane_mode_set, 4, {1, 1.4544, 1.6985, 1.9935}},
        RatioCase{"plate", build_plate_mode_set, 4, {1, 2.1152, 2.8848, 3.9740}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModeSets, StringShapesAreSineRowsWithFixedEnds) {
  ModeSet set;
  build_string_mode_set(set, 4);
  ASSERT_EQ(set.gridSize, 6);
  EXPECT_FALSE(set.twoD);
  // Row k - 1 holds mode k, with rows six values apart; j = 0 and j = 5 give sin 0 and sin(k pi),
  // the fixed ends.
  for (int k = 1; k <= 4; ++k)
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(set.shapes[(k - 1) * 6 + j], std::sin(kPi * k * j / 5), 1e-6);
}

TEST(ModeSets, GridSizesAndDimensions) {
  // One set is reused, so each builder must overwrite the grid size and the twoD flag left by the
  // one before.
  ModeSet set;
  build_circular_membrane_mode_set(set, 4);
  EXPECT_EQ(set.gridSize, 25);
  EXPECT_FALSE(set.twoD);
  build_membrane_mode_set(set, 4);
  EXPECT_EQ(set.gridSize, 9);
  EXPECT_TRUE(set.twoD);
  build_plate_mode_set(set, 71);
  EXPECT_EQ(set.gridSize, 15);
  build_manual_mode_set(set, 1, 3.5, 2, 7);
  EXPECT_EQ(set.gridSize, 6);
  // The manual builder keeps the order given, 3.5 before 2, so its ratios need not ascend.
  EXPECT_EQ(set.ratios[1], 3.5);
  EXPECT_EQ(set.ratios[2], 2.0);
}

TEST(ModeSets, RatiosAscendFromOneAtEveryModeCount) {
  void (*builders[])(ModeSet&, int) = {build_string_mode_set, build_beam_mode_set,
                                       build_bar_mode_set, build_circular_membrane_mode_set,
                                       build_membrane_mode_set, build_plate_mode_set};
  for (auto build : builders)
    for (int n : {1, 4, 17, 31, 71, kMaxModes}) {
      ModeSet set;
      build(set, n);
      EXPECT_NEAR(set.ratios[0], 1.0, 1e-4) << n;
      for (int k = 1; k < n; ++k) EXPECT_GE(set.ratios[k], set.ratios[k - 1]) << n;
    }
}

TEST(ModeSets, ShapeTablesFitTheirBuffersAtEveryModeCount) {
  for (int n = 1; n <= kMaxModes; ++n) {
    ModeSet set;
    build_membrane_mode_set(set, n);
    // A two-dimensional shape takes gridSize squared values per mode: 4 modes on a grid of 9 need
    // 4 x 81 = 324.
    EXPECT_LE(n * set.gridSize * set.gridSize, kMaxShapeValues) << n;
    build_circular_membrane_mode_set(set, n);
    EXPECT_LE(n * set.gridSize, kMaxShapeValues) << n;
  }
  // Rectangular objects: M1 x M2 candidates; circular: (floor(sqrt n) + 3)^2.
  EXPECT_GE(kMaxModeCandidates, 12 * 12);
}

TEST(ModeSets, ShapeInterpolationStaysInsideTheGrid) {
  ModeSet set;
  build_string_mode_set(set, 4);
  EXPECT_FLOAT_EQ(mode_shape_at(set, 0, 0.0, 0.0), 0.0f);
  // Six samples leave none at the middle; the two beside it hold sin(2 pi / 5) = 0.951, hence the
  // wide tolerance.
  EXPECT_NEAR(mode_shape_at(set, 0, 0.5, 0.0), std::sin(kPi * 0.5), 0.2);
  for (double x : {0.99, 1.0, 2.0, -1.0, std::nan("")})
    EXPECT_TRUE(std::isfinite(mode_shape_at(set, 3, x, x))) << x;
  build_plate_mode_set(set, 71);
  EXPECT_NEAR(mode_shape_at(set, 0, 0.5, 0.5), 1.0, 1e-6);
  EXPECT_TRUE(std::isfinite(mode_shape_at(set, 70, 0.99, 0.99)));
}

TEST(Bessel, ZerosOfTheTableAreRootsInOrder) {
  EXPECT_NEAR(bessel_zero(0, 1), 2.4048, 1e-4);
  EXPECT_NEAR(bessel_zero(1, 1), 3.8317, 1e-4);
  EXPECT_NEAR(bessel_zero(19, 1), 24.3382, 1e-3);
  for (int order = 0; order < 20; ++order)
    for (int s = 1; s <= 20; ++s) {
      const float zero = bessel_zero(order, s);
      EXPECT_NEAR(bessel_j(order, zero), 0.0, 1e-4) << order << " " << s;
      // A small residual would also pass if one root were listed twice; neighbouring zeros lie
      // about pi apart, so a gap above 2.5 rules that out.
      if (s > 1) {
        EXPECT_GT(zero - bessel_zero(order, s - 1), 2.5f) << order << " " << s;
      }
    }
}

TEST(Bessel, OutsideTheTableTheAsymptoticEstimate) {
  // The estimate is (s + order / 2 - 1 / 4) x 3.14159, here 25 + 1 - 0.25 = 25.75. The shortened
  // pi matters: the full one differs by about nine float steps, more than the four allowed.
  EXPECT_FLOAT_EQ(bessel_zero(2, 25), static_cast<float>(25.75 * 3.14159));
  EXPECT_FLOAT_EQ(bessel_zero(20, 1), static_cast<float>((1 + 10 - 0.25) * 3.14159));
}

TEST(Bessel, SymmetryAndDerivative) {
  EXPECT_FLOAT_EQ(bessel_j0(-1.5f), bessel_j0(1.5f));
  EXPECT_FLOAT_EQ(bessel_j1(-1.5f), -bessel_j1(1.5f));
  EXPECT_FLOAT_EQ(bessel_j(3, -2.0f), -bessel_j(3, 2.0f));
  EXPECT_FLOAT_EQ(bessel_j(4, -2.0f), bessel_j(4, 2.0f));
  EXPECT_EQ(bessel_j(5, 0.0f), 0.0f);
  // Dividing the central difference by 2h = 0.002 magnifies float rounding of about 1e-7 to near
  // 1e-4, which the tolerance covers.
  const float h = 1e-3f, x = 3.0f;
  EXPECT_NEAR(bessel_j_derivative(2, x), (bessel_j(2, x + h) - bessel_j(2, x - h)) / (2 * h), 1e-3);
}

}  // namespace
