// The 2^x approximation that the modal modules compute wherever their formulas raise 2 to a
// power: a cubic of the fraction times an exact power of two, rounded to single precision.
#pragma once

#include <cmath>

inline float fast_exp2(float x) {
  // Keeps the exponent an int even for wild inputs; a not-a-number argument reads as very low.
  if (!(x > -200.0f)) x = -200.0f;
  if (x > 200.0f) x = 200.0f;
  const float n = std::floor(x);
  // The fraction's logarithm and the cubic are each computed in double and rounded to single.
  const double y = static_cast<float>((x - n) * 0.6931471805599453);
  const double p = static_cast<float>(1.0 + y + y * y * (0.200064 * y + 0.5));
  return static_cast<float>(std::ldexp(p, static_cast<int>(n)));
}
