// Partner mode sets: the same objects as the dual resonator's sets in single precision, the
// rectangular ones with the partner's own aspect ratio and grid.
#include "modules/modal/partner_modes.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"

namespace {

// Builds the mode tables of each object and reads weights back from them. A builder writes the
// frequency ratios and the sampled shapes into the caller's set, and `finish` then records the
// count and layout and marks it valid. `partner_weight` relies on that layout: one row of `grid`
// points per mode, or a block of `grid` by `grid` points in 2-D sets. A builder must therefore
// have filled the set before a weight is read.
struct PartnerModesCandidate {
  float ratio;
  int first, second;
};

int limited(int n) { return std::clamp(n, 1, kPartnerMostModes); }

// Row k - 1 holds k half waves over n + 2 points, so both ends rest at about 0: n = 1 gives 0, 1,
// 0. Expects n already limited, as 70 modes take 70 * 72 = 5040 values.
void string_shapes(PartnerModes& set, int n) {
  set.grid = n + 2;
  for (int k = 1; k <= n; ++k)
    for (int j = 0; j < set.grid; ++j)
      set.shapes[(k - 1) * set.grid + j] =
          std::sin(static_cast<float>(j * k * (kPi / (n + 1))));
}

void finish(PartnerModes& set, int n, bool two_d) {
  set.count = n;
  set.two_d = two_d;
  set.valid = true;
}

// Ratios are the squares of the betas over the first one's, so mode 0 has ratio 1. Past the table
// beta is (i + 1.5) * spread * pi: with spread 1 and i = 3 it is 14.137, and over 4.73 that gives
// a ratio of about 8.93.
void beam_family(PartnerModes& set, int n, const float* betas, int tabled, float spread) {
  n = limited(n);
  const float b0 = betas[0];
  for (int i = 0; i < n; ++i) {
    float beta = i < tabled ? betas[i]
                            : static_cast<float>(static_cast<float>(static_cast<float>(i + 1.5f) *
                                                                    spread) * kPi);
    set.ratios[i] = beta * beta / (b0 * b0);
  }
  string_shapes(set, n);
  finish(set, n, false);
}

void rectangular(PartnerModes& set, int n, float aspect, bool plate) {
  n = limited(n);
  const float c = std::clamp(aspect, 1.0f, 20.0f);
  // Scales mode (1, 1) to ratio 1. With c = 2, mode (2, 1) has the sum 4 + 4 = 8, which gives 1.6
  // for a plate and its root, 1.265, for a membrane.
  const float norm = plate ? 1 / (c * c + 1) : 1 / std::sqrt(c * c + 1);
  // m1 * m2 exceeds sqrt(c n) * sqrt(n / c) = n, so the list can fill all n modes: c = 2 and n = 4
  // give 3 * 2 = 6 candidates.
  const int m1 = static_cast<int>(std::floor(std::sqrt(c * n))) + 1;
  const int m2 = static_cast<int>(std::floor(std::sqrt(n / c))) + 1;
  PartnerModesCandidate list[kPartnerCandidates];
  int count = 0;
  for (int i = 1; i <= m1; ++i)
    for (int j = 1; j <= m2 && count < kPartnerCandidates; ++j) {
      const float across = c * j;
      const float sum = across * across + static_cast<float>(i * i);
      list[count++] = {(plate ? sum : std::sqrt(sum)) * norm, i, j};
    }
  // Exchange sort that swaps only strictly greater neighbours: equal ratios keep their order.
  for (int pass = 0; pass < count; ++pass)
    for (int k = 0; k + 1 < count - pass; ++k)
      if (list[k].ratio > list[k + 1].ratio) std::swap(list[k], list[k + 1]);
  // At 70 modes the grid is 8 + 3 = 11 points wide, and 70 * 121 = 8470 values fit the shape
  // table.
  const int g = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n)))) + 3;
  set.grid = g;
  for (int k = 0; k < n; ++k) {
    set.ratios[k] = list[k].ratio;
    float* block = &set.shapes[k * g * g];
    for (int a = 0; a < g; ++a)
      for (int b = 0; b < g; ++b)
        block[a * g + b] = static_cast<float>(std::sin(a * list[k].first * kPi / (g - 1)) *
                                              std::sin(b * list[k].second * kPi / (g - 1)));
  }
  finish(set, n, true);
}

struct Cell {
  int index;
  float fraction;
};

// A position 0..1 on a grid of g points: the cell and the fraction within it.
Cell cell_of(float v, int g) {
  const float scaled = std::clamp(v, 0.0f, 1.0f) * static_cast<float>(g - 1);
  // Position 1 falls in the last cell with fraction 1, so index + 1 stays on the grid: g = 6 gives
  // index 4, not 5.
  const int i = std::min(static_cast<int>(scaled), g - 2);
  return {i, scaled - static_cast<float>(i)};
}

}  // namespace

void partner_string_modes(PartnerModes& set, int n) {
  n = limited(n);
  for (int k = 0; k < n; ++k) set.ratios[k] = static_cast<float>(k + 1);
  string_shapes(set, n);
  finish(set, n, false);
}

void partner_beam_modes(PartnerModes& set, int n) {
  static constexpr float kBetas[] = {4.73f, 7.853f, 10.996f};
  beam_family(set, n, kBetas, 3, 1.0f);
}

void partner_bar_modes(PartnerModes& set, int n) {
  static constexpr float kBetas[] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
  beam_family(set, n, kBetas, 5, 1.4142f);
}

void partner_membrane_modes(PartnerModes& set, int n, float aspect) {
  rectangular(set, n, aspect, false);
}

void partner_plate_modes(PartnerModes& set, int n, float aspect) {
  rectangular(set, n, aspect, true);
}

// The four values are sorted but not scaled to the lowest, and the shapes follow the sorted order.
void partner_manual_modes(PartnerModes& set, float f1, float f2, float f3, float f4) {
  float f[4] = {f1, f2, f3, f4};
  std::sort(f, f + 4);
  for (int i = 0; i < 4; ++i) set.ratios[i] = f[i];
  // Four modes plus the two ends; the step 0.628... is pi / 5, as `string_shapes` would use for n
  // = 4.
  set.grid = 6;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 6; ++j)
      set.shapes[i * 6 + j] = std::sin(static_cast<float>(j * (i + 1) * 0.6283185307179586));
  finish(set, 4, false);
}

// Linear between two points of a row, or bilinear with x along the first index and y along the
// second. k must be below the set's count; it is not checked here.
float partner_weight(const PartnerModes& set, int k, float x, float y) {
  const int g = set.grid;
  const Cell r = cell_of(x, g);
  if (!set.two_d) {
    const float* row = &set.shapes[k * g];
    return 0.5f * (row[r.index] * (1 - r.fraction) + row[r.index + 1] * r.fraction);
  }
  const Cell c = cell_of(y, g);
  const float* s = &set.shapes[k * g * g];
  const auto at = [&](int a, int b) { return s[a * g + b]; };
  return 0.5f * ((1 - c.fraction) * (at(r.index, c.index) * (1 - r.fraction) +
                                     at(r.index + 1, c.index) * r.fraction) +
                 c.fraction * (at(r.index, c.index + 1) * (1 - r.fraction) +
                               at(r.index + 1, c.index + 1) * r.fraction));
}
