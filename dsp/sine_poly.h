// The quintic that stands in for sin(2 pi x) on 0 <= x < 1 (within 0.016, exactly 0 at 0), in the
// three evaluations the families use, and the cheaper cubic in its three. Each evaluation rounds
// differently from the others, so none may stand in for another where a stored sound depends on it.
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

// The cubic 6 sqrt 3 x (1 - x)(1 - 2x): 0 at 0, 1/2 and 1, 0.974 at a quarter; its coefficients
// from x^3 down, in single precision.
constexpr float kSineCubic3F = 20.785267f;
constexpr float kSineCubic2F = -31.177902f;
constexpr float kSineCubic1F = 10.392633f;

// The LFO's and the pan law's form: x^2 shared by the two upper terms.
inline float sine_cubic(float x) {
  return (x * x * kSineCubic3F + kSineCubic1F) * x + x * x * kSineCubic2F;
}

// Term by term from x up.
inline float sine_cubic_rising_terms(float x) {
  return kSineCubic1F * x + kSineCubic2F * x * x + kSineCubic3F * x * x * x;
}

// Term by term from x^3 down.
inline float sine_cubic_falling_terms(float x) {
  return kSineCubic3F * x * x * x + kSineCubic2F * x * x + kSineCubic1F * x;
}
