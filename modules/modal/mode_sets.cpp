// Builders of the mode sets: analytic ratios of strings, beams and bars, Bessel zeros of the
// circular membrane, index pairs of rectangular membranes and plates, and four given ratios.
#include "modules/modal/mode_sets.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "modules/modal/bessel.h"

namespace {

// Fills a ModeSet with frequency ratios and sampled shapes, and reads shapes back between the
// samples. Strings, beams, bars and the manual set are written directly in mode order, while
// membranes and plates first collect more index pairs than needed, sort them by ratio and keep the
// lowest n. The builder's gridSize and twoD fix the layout of the shapes array, so mode_shape_at()
// can be used only after a builder has run.
struct Candidate {
  double ratio;
  int first;
  int second;
};

using Candidates = std::array<Candidate, kMaxModeCandidates>;

// Stable ascending order: equal ratios keep the order in which they were made.
void sort_candidates(Candidates& list, int count) {
  for (int i = 1; i < count; ++i) {
    const Candidate moving = list[i];
    int j = i;
    for (; j > 0 && list[j - 1].ratio > moving.ratio; --j) list[j] = list[j - 1];
    list[j] = moving;
  }
}

// Keeps the writes inside the fixed arrays: 0 becomes 1 and 200 becomes kMaxModes.
int limited_count(int n) { return std::clamp(n, 1, kMaxModes); }

void string_shapes(ModeSet& set, int n) {
  // The grid includes both fixed ends, so n = 3 gives 5 points, a step of pi / 4 and shapes that
  // are 0 at either end, apart from rounding.
  set.gridSize = n + 2;
  set.twoD = false;
  const double step = kPi / (n + 1);
  for (int k = 1; k <= n; ++k)
    for (int j = 0; j < set.gridSize; ++j)
      set.shapes[(k - 1) * set.gridSize + j] = std::sin(static_cast<float>((j * k) * step));
}

// Free-free beam family: ratio (beta_i / beta_0)^2, the first betas given, the rest asymptotic.
template <int Given>
void beam_family(ModeSet& set, int n, const float (&betas)[Given], double spacing) {
  n = limited_count(n);
  for (int i = 0; i < n; ++i) {
    const float index = static_cast<float>(i + 1.5);
    const double beta = i < Given ? betas[i] : static_cast<float>(index * spacing) * kPi;
    // The factor is 1 / 4.73^2, which puts the first ratio at 1; the beam's second is 7.853^2
    // times it, about 2.76.
    set.ratios[i] = beta * beta * 0.04469693208904974;
  }
  string_shapes(set, n);
}

void rectangular_family(ModeSet& set, int n, bool plate) {
  n = limited_count(n);
  // The aspect ratio 1.3 as a float, in double arithmetic.
  constexpr double kAspect = 1.2999999523162842;
  const int grid = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n)))) + 7;
  // Each bound exceeds its square root, and the two roots multiply to n, so there are enough pairs
  // to choose from. For n = 9 the bounds are 4 and 3, giving 12 candidates.
  const int m1 = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n * kAspect)))) + 1;
  const int m2 = static_cast<int>(std::floor(
                     std::sqrt(static_cast<float>(n * 0.7692307974459868)))) + 1;
  Candidates list;
  int count = 0;
  for (int i = 1; i <= m1; ++i)
    for (int j = 1; j <= m2; ++j) {
      const double across = kAspect * j;
      // The lowest pair (1, 1) has the sum 1.69 + 1 = 2.69; both factors below scale it to a ratio
      // of about 1.
      const double sum = across * across + i * i;
      const double ratio =
          plate ? sum * 0.3717472290291268
                : std::sqrt(static_cast<float>(sum)) * 0.6097107645253715;
      list[count++] = {ratio, i, j};
    }
  sort_candidates(list, count);
  set.gridSize = grid;
  set.twoD = true;
  for (int k = 0; k < n; ++k) {
    set.ratios[k] = list[k].ratio;
    double* block = &set.shapes[k * grid * grid];
    for (int r = 0; r < grid; ++r)
      for (int c = 0; c < grid; ++c)
        block[r * grid + c] = std::sin(c * list[k].first * kPi / (grid - 1)) *
                              std::sin(r * list[k].second * kPi / (grid - 1));
  }
}

}  // namespace

void build_string_mode_set(ModeSet& set, int n) {
  n = limited_count(n);
  for (int k = 1; k <= n; ++k) set.ratios[k - 1] = k;
  string_shapes(set, n);
}

void build_beam_mode_set(ModeSet& set, int n) {
  static constexpr float kBetas[] = {4.73f, 7.853f, 10.996f};
  beam_family(set, n, kBetas, 1.0);
}

void build_bar_mode_set(ModeSet& set, int n) {
  static constexpr float kBetas[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
  beam_family(set, n, kBetas, 1.4142);
}

void build_circular_membrane_mode_set(ModeSet& set, int n) {
  n = limited_count(n);
  const int m = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n)))) + 3;
  Candidates list;
  int count = 0;
  for (int order = 0; order < m; ++order)
    for (int s = 1; s <= m; ++s) list[count++] = {bessel_zero(order, s), order, s};
  sort_candidates(list, count);
  set.gridSize = n + 21;
  set.twoD = false;
  // Valid only after sorting, when the smallest zero stands first and can serve as the
  // fundamental.
  const double fundamental = 1.0 / list[0].ratio;
  for (int k = 0; k < n; ++k) {
    const float zero = static_cast<float>(list[k].ratio);
    for (int j = 0; j < set.gridSize; ++j) {
      // Runs from -1 to 1 along a diameter, so at both ends the argument is a zero of the Bessel
      // function and the rim stays at rest.
      const double across = 2.0 * j / (set.gridSize - 1) - 1.0;
      set.shapes[k * set.gridSize + j] =
          bessel_j(list[k].first, static_cast<float>(across * zero));
    }
    set.ratios[k] = zero * fundamental;
  }
}

void build_membrane_mode_set(ModeSet& set, int n) { rectangular_family(set, n, false); }

void build_plate_mode_set(ModeSet& set, int n) { rectangular_family(set, n, true); }

void build_manual_mode_set(ModeSet& set, double f1, double f2, double f3, double f4) {
  set.ratios[0] = f1;
  set.ratios[1] = f2;
  set.ratios[2] = f3;
  set.ratios[3] = f4;
  set.gridSize = 6;
  set.twoD = false;
  // The step is pi / 5, so six points span the object from end to end. The ratios above are stored
  // as given, neither sorted nor scaled to the first.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j)
      set.shapes[i * 6 + j] = std::sin(static_cast<float>(j * (i + 1) * 0.6283185307179586));
}

namespace {

struct GridPoint {
  int index;
  float fraction;
};

GridPoint grid_point(double position, int grid) {
  const float scaled = static_cast<float>(position * (grid - 1));
  const float whole = std::floor(scaled);
  // Written as a negation so that NaN, which fails every comparison, lands on the first point
  // along with negative positions.
  if (!(whole >= 0.0f)) return {0, 0.0f};
  // The index stops at grid - 2 because callers also read index + 1. On a grid of 6, position 0.9
  // gives index 4 and fraction 0.5, while 1 or more gives index 4 and fraction 1, the last point.
  if (whole >= grid - 2) return {grid - 2, whole > grid - 2 ? 1.0f : scaled - whole};
  return {static_cast<int>(whole), scaled - whole};
}

}  // namespace

float mode_shape_at(const ModeSet& set, int mode, double x, double y) {
  const int g = set.gridSize;
  const GridPoint c = grid_point(x, g);
  if (!set.twoD) {
    const double* row = &set.shapes[mode * g];
    return static_cast<float>(row[c.index + 1] * c.fraction + row[c.index] * (1 - c.fraction));
  }
  const GridPoint r = grid_point(y, g);
  const double* block = &set.shapes[mode * g * g];
  // Interpolates along x in two neighbouring rows, then between those rows by the y fraction.
  const double* low = block + r.index * g;
  const double* high = low + g;
  const double upper = high[c.index + 1] * c.fraction + high[c.index] * (1 - c.fraction);
  const double lower = low[c.index + 1] * c.fraction + low[c.index] * (1 - c.fraction);
  return static_cast<float>(upper * r.fraction + lower * (1 - r.fraction));
}
