// DirectSmoothParameter's setters and state text.
#include "parameters/smoothing.h"

#include <cmath>

void DirectSmoothParameter::rampTo(float x) {
  if (x == ramp.target || std::isnan(x)) return;
  ramp.retarget(limit_to(x, minimum, maximum));
  changed = true;
}

std::string DirectSmoothParameter::getStateText() const { return number_text(ramp.target); }

// A loaded value is in force at once, held to the range like any other setting.
void DirectSmoothParameter::setStateText(const std::string& text) {
  float x = 0.0f;
  if (!read_state_value(text, minimum, maximum, x)) return;
  ramp.jumpTo(x);
  changed = true;
}
