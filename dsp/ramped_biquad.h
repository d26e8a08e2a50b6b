// A second-order section whose six coefficients glide to a new design over a fixed number of
// samples, so a filter moved during play does not click; the designs its owners share.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"

// The design angle of a frequency, 2 pi f / rate in single precision.
inline float design_angle(float frequency, float rate) { return frequency * kTwoPiF / rate; }

// cos and sin of a design angle held to 0.0006 pi .. 0.9 pi, taken in double and rounded; above,
// the values at 0.9 pi, whose cookbook terms come out as the stored constants exactly.
inline CosSin clamped_cos_sin(float w) {
  if (static_cast<double>(w) > 2.8274333133294083) return {-0.95105648f, 0.30901703f};
  const double held = static_cast<float>(std::max(static_cast<double>(w), 0.0018849556816844624));
  return {static_cast<float>(std::cos(held)), static_cast<float>(std::sin(held))};
}

// cos and sin of an angle used as it is, taken in double and rounded.
inline CosSin exact_cos_sin(float w) {
  const double x = w;
  return {static_cast<float>(std::cos(x)), static_cast<float>(std::sin(x))};
}

// First-order designs (b2 = a2 = 0) on k = w / 2 or k = w. The smoother y = k x + (1 - k) y1
// holds k to 1 at most, where it passes its input as it stands: past 1 its pole turns negative
// and, past 2 (a corner above a third of the rate), leaves the unit circle.
inline BiquadDesign<float> first_order_highpass(float k) { return {1, -1, 0, 1 + k, k - 1, 0}; }
inline BiquadDesign<float> one_pole_lowpass(float k) {
  k = std::min(k, 1.0f);
  return {k, 0, 0, 1, k - 1, 0};
}

// cos and sin of a gain design's angle: below 0.9 pi as it is, above, those of 0.9 pi, so that
// the sine (and with it alpha) never turns negative and puts a pole outside the unit circle.
inline CosSin gain_design_cos_sin(float w) { return exact_cos_sin(std::min(w, kHighestDesignAngle)); }

// The gain designs on the angle w held to 0.9 pi, Q used unlimited, g the linear amplitude gain
// (A = sqrt g); the shelves' 2 sqrt(A) alpha is the caller's where it has its own form.
inline BiquadDesign<float> peak_design(float w, float q, float g) {
  const CosSin cs = gain_design_cos_sin(w);
  return cookbook_peak(std::sqrt(g), cs.c, cs.s / (2 * q));
}
inline float shelf_beta(float a, float s, float q) { return 2 * std::sqrt(a) * (s / (2 * q)); }
inline BiquadDesign<float> low_shelf_design(float w, float q, float g) {
  const CosSin cs = gain_design_cos_sin(w);
  const float a = std::sqrt(g);
  return cookbook_low_shelf(a, cs.c, shelf_beta(a, cs.s, q));
}
inline BiquadDesign<float> high_shelf_design(float w, float q, float g) {
  const CosSin cs = gain_design_cos_sin(w);
  const float a = std::sqrt(g);
  return cookbook_high_shelf(a, cs.c, shelf_beta(a, cs.s, q));
}

// First-order shelves on t = tan(w / 2), w / 2 in single precision, w held to 0.9 pi: the low one
// has the gain g below the corner, the high one above it.
inline float half_angle_tan(float w) {
  return static_cast<float>(std::tan(static_cast<double>(std::min(w, kHighestDesignAngle) * 0.5f)));
}
inline BiquadDesign<float> first_order_low_shelf(float w, float g) {
  const float a = std::sqrt(g), t = half_angle_tan(w);
  return {a * t + 1, a * t - 1, 0, t / a + 1, t / a - 1, 0};
}
inline BiquadDesign<float> first_order_high_shelf(float w, float g) {
  const float a = std::sqrt(g), t = half_angle_tan(w);
  return {a * t + g, a * t - g, 0, a * t + 1, a * t - 1, 0};
}

// Direct form I, y = (b0 (x + 1e-22) + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0, the coefficients
// unnormalised so that a0 glides with the others; the offset joins only the current input's term
// and keeps the recursion out of denormal numbers. A value type: no allocation, no virtuals.
class RampedBiquad {
public:
  enum { kB0, kB1, kB2, kA0, kA1, kA2, kCount };
  static constexpr int kRampLength = 30;

  // At rest on `rest` with a cleared history. Until their first design, sections rest on
  // a0 = 0.1 and all else 0: silent, and a divisor that is never 0.
  void init(float sampleRate, const BiquadDesign<float>& rest = {0, 0, 0, 0.1f, 0, 0}) {
    sampleRate_ = sampleRate;
    const float v[kCount] = {rest.b0, rest.b1, rest.b2, rest.a0, rest.a1, rest.a2};
    for (int i = 0; i < kCount; ++i) c_[i] = {v[i], v[i], 0, 0, kRampLength};
    clearHistory();
  }
  float sampleRate() const { return sampleRate_; }
  const SmoothRamp& coefficient(int i) const { return c_[i]; }

  void setTargets(const BiquadDesign<float>& d) {
    const float v[kCount] = {d.b0, d.b1, d.b2, d.a0, d.a1, d.a2};
    for (int i = 0; i < kCount; ++i) c_[i].retarget(v[i]);
  }
  // b0, b1, a0 and a1 of d glide; b2 and a2 go to 0 at once.
  void setFirstOrderTargets(const BiquadDesign<float>& d) {
    const float v[kCount] = {d.b0, d.b1, 0, d.a0, d.a1, 0};
    for (int i : {kB0, kB1, kA0, kA1}) c_[i].retarget(v[i]);
    for (int i : {kB2, kA2}) c_[i] = {0, 0, 0, 0, kRampLength};
  }
  // Every coefficient at its target and the history cleared.
  void snap() {
    jumpCoefficients();
    clearHistory();
  }
  // Every coefficient at its target at once, the history kept: a redesign that moves the
  // filter without clearing what it rings with.
  void jumpCoefficients() {
    for (SmoothRamp& r : c_) r.jump();
  }

  // Every coefficient at its target and the history as after the constant x forever: a section
  // started on a standing offset passes no step of it. Answers the steady output.
  float restOn(float x) {
    jumpCoefficients();
    const float poles = c_[kA0].current + c_[kA1].current + c_[kA2].current;
    const float zeros = c_[kB0].current + c_[kB1].current + c_[kB2].current;
    x1_ = x2_ = x;
    y1_ = y2_ = poles != 0 ? x * zeros / poles : 0;
    return y1_;
  }

  float step(float x) {
    const float y = (c_[kB0].current * (x + kDenormalOffset) + c_[kB1].current * x1_ +
                     c_[kB2].current * x2_ - c_[kA1].current * y1_ - c_[kA2].current * y2_) /
                    c_[kA0].current;
    for (SmoothRamp& r : c_) r.advance();
    x2_ = x1_;
    x1_ = x;
    y2_ = y1_;
    y1_ = y;
    return y;
  }
  // For first-order designs only: x2 and y2 are neither read nor moved.
  float stepFirstOrder(float x) {
    const float y = (c_[kB0].current * (x + kDenormalOffset) + c_[kB1].current * x1_ -
                     c_[kA1].current * y1_) /
                    c_[kA0].current;
    for (int i : {kB0, kB1, kA0, kA1}) c_[i].advance();
    x1_ = x;
    y1_ = y;
    return y;
  }

  // Second-order low-pass, Q limited to 100.
  void setLowPass(float frequency, float q, bool snapNow) {
    const CosSin w = clamped_cos_sin(design_angle(frequency, sampleRate_));
    setTargets(cookbook_lowpass(w.c, w.s / (2 * std::min(q, 100.0f))));
    if (snapNow) snap();
  }
  // High-pass and band-pass (peak gain Q) on the clamped angle, Q limited to 100.
  void setHighPass(float frequency, float q) {
    const CosSin w = clamped_cos_sin(design_angle(frequency, sampleRate_));
    setTargets(cookbook_highpass(w.c, w.s / (2 * std::min(q, 100.0f))));
  }
  void setBandPass(float frequency, float q) {
    const CosSin w = clamped_cos_sin(design_angle(frequency, sampleRate_));
    setTargets(cookbook_bandpass(w.c, w.s, w.s / (2 * std::min(q, 100.0f))));
  }
  void setPeak(float frequency, float q, float g) {
    setTargets(peak_design(design_angle(frequency, sampleRate_), q, g));
  }
  void setLowShelf(float frequency, float q, float g) {
    setTargets(low_shelf_design(design_angle(frequency, sampleRate_), q, g));
  }
  void setHighShelf(float frequency, float q, float g) {
    setTargets(high_shelf_design(design_angle(frequency, sampleRate_), q, g));
  }
  void setFirstOrderLowShelf(float frequency, float g) {
    setFirstOrderTargets(first_order_low_shelf(design_angle(frequency, sampleRate_), g));
  }
  void setFirstOrderHighShelf(float frequency, float g) {
    setFirstOrderTargets(first_order_high_shelf(design_angle(frequency, sampleRate_), g));
  }
  // The one-pole smoother y = w x + (1 - w) y1, its corner held to 7000 Hz.
  void setFirstOrderLowPass(float frequency) {
    setFirstOrderTargets(one_pole_lowpass(design_angle(std::min(frequency, 7000.0f), sampleRate_)));
  }
  // One-pole high-pass y = (x - x1 - (k - 1) y1) / (1 + k), k = w / 2, no prewarping.
  void setFirstOrderHighPass(float frequency, bool snapNow) {
    setFirstOrderTargets(first_order_highpass(design_angle(frequency, sampleRate_) * 0.5f));
    if (snapNow) snap();
  }

private:
  void clearHistory() { x1_ = x2_ = y1_ = y2_ = 0; }

  SmoothRamp c_[kCount]{};
  float sampleRate_ = 0;
  float x1_ = 0, x2_ = 0, y1_ = 0, y2_ = 0;
};
