// One second-order section's coefficients and output gain as seven gliding values, so a filter
// moved at a control rate changes smoothly in between; the section run on them.
#pragma once

#include "dsp/ramp.h"

struct RampedFilterCoefficients {
  enum { kB0, kB1, kB2, kA0, kA1, kA2, kGain, kCount };
  SmoothRamp k[kCount];

  // At rest: all 0 but a0 at 0.1 and the gain at 1, so a new filter fades in over its first glide.
  void init(int length) {
    for (int i = 0; i < kCount; ++i) k[i] = {0, 0, 0, 0, length};
    k[kA0].current = k[kA0].target = 0.1f;
    k[kGain].current = k[kGain].target = 1;
  }
  void retarget(const float (&target)[kCount]) {
    for (int i = 0; i < kCount; ++i) k[i].retarget(target[i]);
  }
  void advance() {
    for (SmoothRamp& r : k) r.advance();
  }
};

// Direct form I on the gliding coefficients: y = (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2) / a0,
// the result times the gain. The caller adds its denormal offset to x.
struct RampedSectionHistory {
  float x1, x2, y1, y2;

  float run(RampedFilterCoefficients& c, float x) {
    const SmoothRamp* k = c.k;
    using R = RampedFilterCoefficients;
    const float y = (k[R::kB0].current * x + k[R::kB1].current * x1 + k[R::kB2].current * x2 -
                     k[R::kA1].current * y1 - k[R::kA2].current * y2) /
                    k[R::kA0].current;
    const float out = k[R::kGain].current * y;
    c.advance();
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return out;
  }
  void clear() { x1 = x2 = y1 = y2 = 0; }
};
