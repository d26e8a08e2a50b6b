// The get-then-set rule of the records: an editor that reads a setting and sends the answer back
// (refreshing its knobs) must leave the setting as it stands.
#pragma once

#include "modular/parameter.h"
#include "platform/numbers.h"

// True when v is exactly the step a setting answers now: setting it would only move the setting
// onto the step's exact value, so the records leave it as it is (a get-then-set changes nothing).
inline bool message_repeats_step(float v, int answer) {
  return midi_limited(int_toward_zero(v)) == v && answer == v;
}
