// What the equalisers share: the coefficient update every 10th frame, the first design's
// section coefficients, the gliding first-order designs and their section chain.
#pragma once

#include "dsp/biquad.h"
#include "dsp/ramp.h"
#include "dsp/ramped_filter.h"
#include "modules/analog/smoothed_control.h"

constexpr int kEqualiserUpdateReload = 9;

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
// sample. Angles, gains and Qs are held where the poles stay inside the unit circle (and the
// shelves' tangent taken in double), which is how they differ from dsp/ramped_biquad.h's.
BiquadDesign<float> held_first_order_low_shelf(float w, float g);
BiquadDesign<float> held_first_order_high_shelf(float w, float g);
BiquadDesign<float> gain_peak(float w, float g, float q);
// 2 pi f / fs in double, rounded to single precision (dsp/ramped_biquad.h's is all float).
float design_angle_in_double(float hz, float rate);

// Gliding sections in series over one input history (x1, then two outputs per section): each
// takes the previous one's output; every coefficient then takes one step.
float run_ramped_chain(RampedFilterCoefficients* sets, float (*y)[2], int count, float& x1, float x);
