// A parameter smoothed over 400 control steps, as the equalisers and the compressors glide their
// settings, with the value the last step used.
#pragma once

#include "dsp/ramp.h"
#include "modular/parameter.h"

constexpr int kSmoothedControlGlide = 400;

struct SmoothedControl {
  Parameter* parameter;
  SmoothRamp ramp;
  float last;

  // Heads for the parameter's value, or stands on it at once.
  void take(bool jump) {
    const float v = parameter->getValue();
    if (jump) ramp = {v, v, 0, 0, kSmoothedControlGlide};
    else ramp.retarget(v);
  }
  // One step: true when the smoothed value moved from the one used last (always when forced).
  bool step(bool force) {
    ramp.advance();
    const bool moved = force || ramp.current != last;
    last = ramp.current;
    return moved;
  }
  float value() const { return ramp.current; }
};
