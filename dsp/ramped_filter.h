// RampedFilterCoefficients: one second-order section's coefficients b0, b1, b2, a0, a1, a2 and an
// output gain, each gliding to its target over 30 steps; and the direct-form-I section the
// modules run on the values of the moment (the section divides by a0, which glides too).
#pragma once

#include <algorithm>
#include <array>

#include "dsp/biquad.h"
#include "dsp/ramp.h"

constexpr int kFilterCoefficientGlide = 30;

// Where a new set rests: all 0 but a0 at 0.1 and the gain at 1, so a module fades in over its
// first glide unless it jumps.
class RampedFilterCoefficients {
public:
  enum Index { kB0, kB1, kB2, kA0, kA1, kA2, kGain, kCount };

  RampedFilterCoefficients() { rest(); }
  void rest() {
    for (SmoothRamp& ramp : c_) ramp = {0, 0, 0, 0, kFilterCoefficientGlide};
    c_[kA0].current = c_[kA0].target = 0.1f;
    c_[kGain].current = c_[kGain].target = 1.0f;
    moving_ = 0;
  }
  void setTargets(const BiquadDesign<float>& d, float gain) {
    const float v[kCount] = {d.b0, d.b1, d.b2, d.a0, d.a1, d.a2, gain};
    for (int i = 0; i < kCount; ++i) {
      c_[i].retarget(v[i]);
      moving_ = std::max(moving_, c_[i].remaining);
    }
  }
  // The same, the gain left where it heads.
  void setTargets(const BiquadDesign<float>& d) { setTargets(d, c_[kGain].target); }
  void jump() {
    for (SmoothRamp& ramp : c_) ramp.jump();
    moving_ = 0;
  }
  // Sets at rest, as most are between changes, skip their seven steps.
  void advance() {
    if (moving_ == 0) return;
    for (SmoothRamp& ramp : c_) ramp.advance();
    --moving_;
  }
  float operator[](int i) const { return c_[i].current; }
  float gain() const { return c_[kGain].current; }
  const SmoothRamp& ramp(int i) const { return c_[i]; }

  // (b0 x0 + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0 with the current values; x0 is the newest
  // input term as the caller forms it.
  float section(float x0, float x1, float x2, float y1, float y2) const {
    return (c_[kB0].current * x0 + c_[kB1].current * x1 + c_[kB2].current * x2 -
            c_[kA1].current * y1 - c_[kA2].current * y2) / c_[kA0].current;
  }

private:
  std::array<SmoothRamp, kCount> c_{};
  int moving_ = 0;  // steps until every ramp rests
};

// Direct form I on a set's values of the moment, the result times the set's gain; each run
// moves the set one step. The caller adds its denormal offset to x.
struct RampedSectionHistory {
  float x1, x2, y1, y2;

  float run(RampedFilterCoefficients& c, float x) {
    const float y = c.section(x, x1, x2, y1, y2);
    const float out = c.gain() * y;
    c.advance();
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return out;
  }
  void clear() { x1 = x2 = y1 = y2 = 0; }
};

// The notch of the cookbook: zeros on the unit circle at the corner.
template <class T>
BiquadDesign<T> cookbook_notch(T c, T alpha) {
  return {1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha};
}
