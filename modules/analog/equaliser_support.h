// What the parametric and the multi-band equalisers share: controls smoothed over 400 coefficient
// updates, the update every 10th frame, and the first design's section coefficients.
#pragma once

#include "dsp/biquad.h"
#include "dsp/ramp.h"
#include "dsp/ramped_filter.h"
#include "modular/parameter.h"

constexpr int kEqualiserGlide = 400;
constexpr int kEqualiserUpdateReload = 9;

// A parameter's smoothed value and the value the last coefficient update used.
struct SmoothedControl {
  Parameter* parameter;
  SmoothRamp ramp;
  float last;

  // Heads for the parameter's value, or stands on it at once.
  void take(bool jump) {
    const float v = parameter->getValue();
    if (jump) ramp = {v, v, 0, 0, kEqualiserGlide};
    else ramp.retarget(v);
  }
  // One update: true when the smoothed value moved from the one used last (always when forced).
  bool step(bool force) {
    ramp.advance();
    const bool moved = force || ramp.current != last;
    last = ramp.current;
    return moved;
  }
  float value() const { return ramp.current; }
};

// The update falls on the frame where the counter is 0 or less; it then waits 9 frames.
inline bool equaliser_update_due(int& counter) {
  if (counter > 0) {
    --counter;
    return false;
  }
  counter = kEqualiserUpdateReload;
  return true;
}

enum EqualiserShape { kEqNone = 0, kEqLowShelf, kEqHighpass, kEqPeak, kEqLowpass, kEqHighShelf };

// The section of a shape at gain (dB), frequency and Q, normalised for a FoldedBiquad; shapes
// outside the table pass the signal. Settings a physical message can push anywhere are held
// where the design keeps its poles inside the unit circle.
BiquadCoefficients<float> equaliser_section(int shape, float gain, float hz, float q, float rate);

// The parametric equaliser's shelves keep a slope of Q 0.7.
constexpr float kShelfQ = 0.7f;

// The gliding designs: first-order shelves (b2 and a2 at 0) of linear gain g at 0 Hz (low) or
// at the Nyquist frequency (high), and the peak of gain g at its centre; w in radians per
// sample. Angles, gains and Qs are held where the poles stay inside the unit circle.
BiquadDesign<float> first_order_low_shelf(float w, float g);
BiquadDesign<float> first_order_high_shelf(float w, float g);
BiquadDesign<float> gain_peak(float w, float g, float q);
// 2 pi f / fs in double, rounded to single precision.
float design_angle(float hz, float rate);

// Gliding sections in series over one input history (x1, then two outputs per section): each
// takes the previous one's output; every coefficient then takes one step.
float run_ramped_chain(RampedFilterCoefficients* sets, float (*y)[2], int count, float& x1, float x);
