// The fast 2^x approximations that module formulas compute wherever they raise 2 to a power:
// a cubic of the fraction times an exact power of two. The variants differ only in where they
// round, and stored sounds depend on each rounding, so every one keeps its own name.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"

namespace fast_exp2_detail {

// Keeps the exponent an int for wild arguments.
inline float whole_part(float x) { return std::clamp(std::floor(x), -1000.0f, 1000.0f); }

// 2^f for y = f ln 2, f in [0, 1), every step in single precision.
inline float single_cubic(float y) { return (y + 1.0f) + y * y * (0.200064f * y + 0.5f); }

}  // namespace fast_exp2_detail

// The modal family's: f ln 2 and the cubic each taken in double and rounded to single.
inline float fast_exp2(float x) {
  // Keeps the exponent an int even for wild inputs; a not-a-number argument reads as very low.
  if (!(x > -200.0f)) x = -200.0f;
  if (x > 200.0f) x = 200.0f;
  const float n = std::floor(x);
  const double y = static_cast<float>((x - n) * kLn2);
  const double p = static_cast<float>(1.0 + y + y * y * (0.200064 * y + 0.5));
  return static_cast<float>(std::ldexp(p, static_cast<int>(n)));
}

// The cubic in single precision on f ln 2 taken in double and rounded (the segment envelope's).
// A not-a-number argument comes back as it is.
inline float fast_exp2_single(float x) {
  if (std::isnan(x)) return x;
  const float whole = fast_exp2_detail::whole_part(x);
  const float y = static_cast<float>(static_cast<double>(x - whole) * kLn2);
  return std::ldexp(fast_exp2_detail::single_cubic(y), static_cast<int>(whole));
}

// Everything in single precision, ln 2 itself a float: one unit of the last place away from
// fast_exp2_single on some fractions. A not-a-number argument comes back as it is.
inline float fast_exp2_single_ln2(float x) {
  if (std::isnan(x)) return x;
  const float whole = fast_exp2_detail::whole_part(x);
  const float y = (x - whole) * static_cast<float>(kLn2);
  return std::ldexp(fast_exp2_detail::single_cubic(y), static_cast<int>(whole));
}
