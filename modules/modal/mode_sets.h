// Mode sets of the resonating objects: frequency ratios to the fundamental and each mode's shape
// sampled on a grid over the object (a row per mode, or a square block for 2-D objects).
#pragma once

#include <array>

constexpr int kMaxModes = 81;

namespace mode_set_detail {
constexpr int isqrt(int n) {
  int r = 0;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}
// Candidates before sorting: circular membrane m^2, membrane and plate M1 x M2 (bounds above the
// float formulas of the builders), never fewer than n.
constexpr int candidates_for(int n) {
  const int circular = (isqrt(n) + 3) * (isqrt(n) + 3);
  const int rect = (isqrt(n * 13 / 10 + 1) + 1) * (isqrt(n) + 1);
  return circular > rect ? circular : (rect > n ? rect : n);
}
constexpr int shapes_for(int n) {
  const int grid2d = isqrt(n) + 7;
  const int line = n * (n + 21);
  const int block = n * grid2d * grid2d;
  return line > block ? line : block;
}
constexpr int worst(int (*f)(int)) {
  int most = 24;  // the manual set: 4 rows of 6
  for (int n = 1; n <= kMaxModes; ++n) most = f(n) > most ? f(n) : most;
  return most;
}
}  // namespace mode_set_detail

// Sized for every mode count a builder accepts, so no quality can overflow them.
constexpr int kMaxModeCandidates = mode_set_detail::worst(mode_set_detail::candidates_for);
constexpr int kMaxShapeValues = mode_set_detail::worst(mode_set_detail::shapes_for);

struct ModeSet {
  std::array<double, kMaxModeCandidates> ratios{};
  std::array<double, kMaxShapeValues> shapes{};
  int gridSize = 0;
  bool twoD = false;
};

// Each builder takes n limited to 1..kMaxModes.
void build_string_mode_set(ModeSet& set, int n);
void build_beam_mode_set(ModeSet& set, int n);
void build_bar_mode_set(ModeSet& set, int n);
void build_circular_membrane_mode_set(ModeSet& set, int n);
void build_membrane_mode_set(ModeSet& set, int n);
void build_plate_mode_set(ModeSet& set, int n);
void build_manual_mode_set(ModeSet& set, double f1, double f2, double f3, double f4);

// The shape of a mode at position X along the object (and Y across a 2-D one), interpolated
// between grid points and rounded to single precision; positions are held inside the grid.
float mode_shape_at(const ModeSet& set, int mode, double x, double y);
