// SmoothVar: a gliding value behind a virtual accessor, for gain switches that hand their
// level out by address; the owner sets and advances the ramp directly.
#pragma once

#include "dsp/ramp.h"

class SmoothVar {
public:
  virtual ~SmoothVar() = default;
  // The address of the current value (the ramp's first field).
  virtual float* value() { return &ramp.current; }

  SmoothRamp ramp{};
};

namespace ep {

// The electric piano's pickup-model cross-fade: a SmoothVar as it is, stepped by the piano.
class SmoothModelSwitcher : public SmoothVar {};

}  // namespace ep
