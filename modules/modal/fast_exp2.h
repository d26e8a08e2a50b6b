// The 2^x approximation that the modal modules compute wherever their formulas raise 2 to a
// power: a cubic of the fraction times an exact power of two, in single precision.
#pragma once

#include <cmath>

inline float fast_exp2(float x) {
  // Keeps the exponent an int even for wild inputs; a not-a-number argument reads as very low.
  if (!(x > -200.0f)) x = -200.0f;
  if (x > 200.0f) x = 200.0f;
  const float n = std::floor(x);
  const float y = (x - n) * 0.6931471805599453f;
  const float p = 1.0f + y + y * y * (0.200064f * y + 0.5f);
  return std::ldexp(p, static_cast<int>(n));
}
