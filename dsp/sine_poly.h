// The quintic that stands in for sin(2 pi x) on 0 <= x < 1 (within 0.016, exactly 0 at 0), in the
// three evaluations the families use. Each rounds differently from the others, so none may stand
// in for another where a stored sound depends on it.
#pragma once

// Its coefficients, from x^5 down; x^2 and x share the last.
constexpr double kSinePoly5 = -48.754105;
constexpr double kSinePoly4 = 121.88526;
constexpr double kSinePoly3 = -85.31969;
constexpr double kSinePoly1 = 6.094263;
// The same rounded to single precision (each the float its literal reads as).
constexpr float kSinePoly5F = static_cast<float>(kSinePoly5);
constexpr float kSinePoly4F = static_cast<float>(kSinePoly4);
constexpr float kSinePoly3F = static_cast<float>(kSinePoly3);
constexpr float kSinePoly1F = static_cast<float>(kSinePoly1);

// The control modules' form: powers in float, the coefficients and the sum in double (in float
// they would not cancel to -0.000009 at x = 1).
inline float sine_poly(float x) {
  const float x4 = x * x * x * x;
  return static_cast<float>(x4 * kSinePoly4 + x * x * x * kSinePoly3 +
                            (x4 * kSinePoly5 + (x + 1.0f) * kSinePoly1) * x);
}

// All in float by Horner's rule.
inline float sine_poly_horner_float(float x) {
  return ((((kSinePoly5F * x + kSinePoly4F) * x + kSinePoly3F) * x + kSinePoly1F) * x +
          kSinePoly1F) *
         x;
}

// All in float by powers, x^4 as the square of x^2.
inline float sine_poly_powers_float(float x) {
  const float x2 = x * x;
  const float x3 = x2 * x;
  const float x4 = x2 * x2;
  return kSinePoly4F * x4 + kSinePoly3F * x3 + (kSinePoly5F * x4 + kSinePoly1F * (x + 1)) * x;
}
