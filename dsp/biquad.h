// Second-order sections: the designs (audio-EQ cookbook forms and a corner-scaled low-pass) and
// the three forms the modules run them in. Each form keeps its own order of operations, and
// the sample type is the caller's, so a module's sound is that of its own formulas.
#pragma once

#include <algorithm>
#include <cmath>

// One section as designed: y = (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0.
template <class T>
struct BiquadDesign {
  T b0, b1, b2, a0, a1, a2;
};

// The same section divided through by a0.
template <class T>
struct BiquadCoefficients {
  T b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

template <class T>
BiquadCoefficients<T> normalized(const BiquadDesign<T>& d) {
  return {d.b0 / d.a0, d.b1 / d.a0, d.b2 / d.a0, d.a1 / d.a0, d.a2 / d.a0};
}

// Cookbook designs from c = cos w and alpha = sin w / 2Q (or a module's own alpha).
template <class T>
BiquadDesign<T> cookbook_lowpass(T c, T alpha) {
  return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

template <class T>
BiquadDesign<T> cookbook_highpass(T c, T alpha) {
  return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
}

// The band-pass whose peak gain is Q; s = sin w.
template <class T>
BiquadDesign<T> cookbook_bandpass(T c, T s, T alpha) {
  return {s / 2, 0, -s / 2, 1 + alpha, -2 * c, 1 - alpha};
}

// Shelves and the peak of the cookbook from A = 10^(gain/40), c = cos w and beta = 2 sqrt(A) alpha
// (the peak from alpha itself).
template <class T>
BiquadDesign<T> cookbook_low_shelf(T a, T c, T beta) {
  return {a * ((a + 1) - (a - 1) * c + beta), 2 * a * ((a - 1) - (a + 1) * c),
          a * ((a + 1) - (a - 1) * c - beta), (a + 1) + (a - 1) * c + beta,
          -2 * ((a - 1) + (a + 1) * c),      (a + 1) + (a - 1) * c - beta};
}

template <class T>
BiquadDesign<T> cookbook_high_shelf(T a, T c, T beta) {
  return {a * ((a + 1) + (a - 1) * c + beta), -2 * a * ((a - 1) + (a + 1) * c),
          a * ((a + 1) + (a - 1) * c - beta), (a + 1) - (a - 1) * c + beta,
          2 * ((a - 1) - (a + 1) * c),       (a + 1) - (a - 1) * c - beta};
}

template <class T>
BiquadDesign<T> cookbook_peak(T a, T c, T alpha) {
  return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
}

struct CosSin {
  float c, s;
};

// 0.9 pi in single precision: designs hold their angle below it, so a corner at or past half the
// rate neither aliases nor, in the tangent forms, turns its pole outside the unit circle.
constexpr float kHighestDesignAngle = 2.8274333f;

// cos and sin of a design angle held to 0.0006 pi .. 0.9 pi; above, the values at 0.9 pi stand.
inline CosSin limited_cos_sin(float w) {
  if (w > kHighestDesignAngle) return {-0.95105652f, 0.30901703f};
  w = std::max(w, 0.0018849557f);
  return {std::cos(w), std::sin(w)};
}

// Q 0.5 low-pass at angle w whose pass band has the gain gain / (10 w): the lower the corner,
// the louder, so an impulse through it loses no strength as the corner falls.
inline BiquadCoefficients<float> corner_scaled_lowpass(float w, float gain) {
  const float c = std::cos(w), s = std::sin(w);
  BiquadCoefficients<float> k;
  k.b1 = (1 - c) * gain / (10 * w * (1 + s));
  k.b0 = k.b2 = (1 - c) * gain / (20 * w * (1 + s));
  k.a1 = -2 * c / (1 + s);
  k.a2 = (1 - s) / (1 + s);
  return k;
}

// Direct form II: the two internal values are the section's whole memory.
template <class T>
class Biquad {
public:
  void set(const BiquadCoefficients<T>& k) { k_ = k; }
  T run(T x) {
    const T w = x - k_.a1 * s1_ - k_.a2 * s2_;
    const T y = k_.b0 * w + k_.b1 * s1_ + k_.b2 * s2_;
    s2_ = s1_;
    s1_ = w;
    return y;
  }
  void clear() { s1_ = s2_ = 0; }

private:
  BiquadCoefficients<T> k_;
  T s1_ = 0, s2_ = 0;
};

// Direct form II with the output formed from the input and the old memory:
// y = b0 x + (b1 - a1 b0) s1 + (b2 - a2 b0) s2.
template <class T>
class FoldedBiquad {
public:
  void set(const BiquadCoefficients<T>& k) {
    b0_ = k.b0;
    c1_ = k.b1 - k.a1 * k.b0;
    c2_ = k.b2 - k.a2 * k.b0;
    a1_ = k.a1;
    a2_ = k.a2;
  }
  T run(T x) {
    const T y = b0_ * x + c1_ * s1_ + c2_ * s2_;
    const T w = x - a1_ * s1_ - a2_ * s2_;
    s2_ = s1_;
    s1_ = w;
    return y;
  }
  void clear() { s1_ = s2_ = 0; }

private:
  T b0_ = 0, c1_ = 0, c2_ = 0, a1_ = 0, a2_ = 0;
  T s1_ = 0, s2_ = 0;
};
