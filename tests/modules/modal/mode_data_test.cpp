// The geometry builders' mode data: projected on the modes it is diagonal, with every partial at
// the body's ratio and every damping rate 4 x decay; the matrix helpers it is built with.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/mode_data.h"

namespace {

// Recomputes each mode's frequency as sqrt(k / m) from the projected mass and stiffness matrices
// and compares it with closed-form values. An error in either matrix or in the shapes thus shows
// as a wrong partial. Further tests try the matrix helpers on a small matrix and pass data through
// the pending store, where registering yields the token that takes it back.
std::vector<double> projected_frequencies(const t_mode_data& data) {
  const std::vector<double> m = modal_diagonal(data, data.mass);
  const std::vector<double> k = modal_diagonal(data, data.stiffness);
  std::vector<double> w(m.size());
  for (size_t i = 0; i < m.size(); ++i) w[i] = std::sqrt(k[i] / m[i]);
  return w;
}

struct BodyCase {
  const char* name;
  std::function<std::unique_ptr<t_mode_data>()> build;
  std::vector<double> ratios;  // of the first partials to the fundamental
};

TEST(ModeData, ProjectedModesHaveTheBodysRatiosAndDamping) {
  // Bending frequency goes with the square of this ratio: 5.5 pi / 4.73 = 3.653, squared about
  // 13.34, for the fifth mode.
  const double beamTail = (4 + 1.5) * kPi / 4.73;  // the first mode past the tabled ones
  // The stretched string expects 2 x 1.01 and 3 x 1.04. The membrane follows sqrt((u^2 + v^2) / 2)
  // and the plate its square; on a square body modes (1, 2) and (2, 1) coincide, hence the
  // repeated values.
  const BodyCase cases[] = {
      {"string", [] { return build_string_modes(11, 0.2f, 100, 0.01f, 10, 0); }, {2, 3, 4, 5}},
      {"stretched string", [] { return build_string_modes(8, 0.2f, 100, 0.01f, 10, 0.1f); },
       {2.02, 3.12}},
      {"beam", [] { return build_beam_modes(12, 1.1f, 100, 0.01f, 10); },
       {2.7564, 5.4044, 8.9331, beamTail * beamTail}},
      {"marimba", [] { return build_bar_modes(12, 1.1f, 100, 0.01f, 10); },
       {3.9604, 10.669, 19.171, 27.005}},
      {"membrane", [] { return build_membrane_modes(25, 1, 1, 100, 0.5f, 10); },
       {std::sqrt(2.5), std::sqrt(2.5), 2, std::sqrt(5.0)}},
      {"plate", [] { return build_plate_modes(25, 1, 1, 100, 0.5f, 10); }, {2.5, 2.5, 4, 5}},
  };
  for (const BodyCase& c : cases) {
    const std::unique_ptr<t_mode_data> data = c.build();
    ASSERT_NE(data, nullptr) << c.name;
    const std::vector<double> w = projected_frequencies(*data);
    for (size_t i = 0; i < c.ratios.size(); ++i)
      EXPECT_NEAR(w[i + 1] / w[0], c.ratios[i], 1e-3 * c.ratios[i]) << c.name << " mode " << i + 1;
    const std::vector<double> m = modal_diagonal(*data, data->mass);
    const std::vector<double> d = modal_diagonal(*data, data->damping);
    for (size_t i = 0; i < m.size(); ++i) EXPECT_NEAR(2 * d[i] / m[i], 40, 1e-6) << c.name << i;
  }
}

TEST(ModeData, StringFundamentalComesFromTensionAndLength) {
  // sqrt(100 / 0.01) = 100, so the fundamental is 628.3 rad/s.
  const auto data = build_string_modes(5, 0.5f, 100, 0.01f, 1, 0.05f);
  // pi / L * sqrt(T / mu) whatever the inharmonicity.
  EXPECT_NEAR(projected_frequencies(*data)[0], kPi / 0.5 * 100, 1e-4);
}

TEST(ModeData, SurfacesUseTheNearestSquareGridAndSortTheirModes) {
  // The side is the rounded square root: 45 gives 6.7, so 7 x 7 = 49, and 3 gives 1.7, so 4. The
  // count can exceed or fall short of the request.
  const struct {
    int requested, dimension;
  } grids[] = {{45, 49}, {50, 49}, {25, 25}, {1, 1}, {2, 1}, {3, 4}};
  for (const auto& g : grids) {
    const auto data = build_plate_modes(g.requested, 1, 0.7f, 100, 0.3f, 10);
    ASSERT_EQ(data->dimension, g.dimension) << g.requested;
    const std::vector<double>& w = data->angular_frequencies;
    for (size_t i = 1; i < w.size(); ++i) EXPECT_LE(w[i - 1], w[i]) << g.requested;
  }
}

TEST(ModeData, OneModeHasTheUnitShapeAndNoModesNoData) {
  // The unary plus turns each lambda into a plain function pointer; without it their types differ
  // and the list cannot be deduced.
  for (auto build : {+[] { return build_string_modes(1, 1, 100, 0.01f, 10, 0); },
                     +[] { return build_beam_modes(1, 1, 100, 0.01f, 10); },
                     +[] { return build_bar_modes(1, 1, 100, 0.01f, 10); },
                     +[] { return build_membrane_modes(1, 1, 1, 100, 0.01f, 10); }}) {
    const auto data = build();
    ASSERT_EQ(data->dimension, 1);
    // A shape's sign is arbitrary, so only its size is compared.
    EXPECT_NEAR(std::fabs(data->shapes[0]), 1.0, 1e-6);
  }
  EXPECT_EQ(build_string_modes(0, 1, 100, 0.01f, 10, 0), nullptr);
  EXPECT_EQ(build_plate_modes(0, 1, 1, 100, 0.01f, 10), nullptr);
}

TEST(ModeData, InverseOfASymmetricPositiveMatrix) {
  const int n = 3;
  // Stored row by row and symmetric, with leading minors 4, 16 and 44.6 all positive, as a
  // Cholesky factor requires.
  const Matrix a = {4, 2, 0.6, 2, 5, 1, 0.6, 1, 3};
  const Matrix inverse = matrix_inverse_spd(a, n);
  const Matrix unit = matrix_multiply(a, inverse, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(unit[i * n + j], i == j ? 1 : 0, 1e-12);
  const Matrix l = cholesky_factor(a, n);
  EXPECT_DOUBLE_EQ(l[0 * n + 1], 0);
  const Matrix back = matrix_multiply(l, matrix_transpose(l, n), n);
  for (int i = 0; i < n * n; ++i) EXPECT_NEAR(back[i], a[i], 1e-12);
}

TEST(ModeData, PendingDataIsTakenOnlyByItsOwnTokenAndOnlyOnce) {
  const uint64_t token = mode_data_register_pending(build_string_modes(2, 1, 100, 0.01f, 1, 0));
  // Wrong tokens are tried first: a failed take must leave the data in place for the right token
  // after it.
  EXPECT_EQ(mode_data_take_pending(token + 2), nullptr);
  EXPECT_EQ(mode_data_take_pending(0), nullptr);
  EXPECT_NE(mode_data_take_pending(token), nullptr);
  EXPECT_EQ(mode_data_take_pending(token), nullptr);
  const uint64_t next = mode_data_register_pending(build_string_modes(2, 1, 100, 0.01f, 1, 0));
  EXPECT_NE(next, token);
  mode_data_drop_pending();
  EXPECT_EQ(mode_data_take_pending(next), nullptr);
}

}  // namespace
