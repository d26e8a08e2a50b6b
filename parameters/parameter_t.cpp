// The integer pairing of Parameter_T: whole values, rounded and held to their bounds, one MIDI
// step per value step from the minimum.
#include "parameters/parameter_t.h"

using IntPairing = Parameter_T<LinearDriver, ParameterIntValue>;

namespace {
// Scales from the stored value: MIDI counts the steps from the minimum.
void follow_value(IntPairing& p) {
  const int steps = p.value.value - p.value.min;
  p.driver.normalized = static_cast<float>(steps) * taper::kInv127;
  p.driver.midi = static_cast<float>(steps);
}

// Value from a whole number of MIDI steps; the linear centre 64 gives min + 63.
void take_steps(IntPairing& p, float steps) {
  p.driver.midi = steps;
  if (steps >= 63.9999f && steps < 64.0001f) {
    p.driver.normalized = 0.5f;
    p.value.value = p.value.min + 63;
  } else {
    p.driver.normalized = steps * taper::kInv127;
    p.value.value = p.value.min + static_cast<int>(std::trunc(steps + 0.4f));
  }
  p.changed = true;
}
}  // namespace

template <>
void IntPairing::init(int newId, float min, float max, float defaultValue, const char* newName,
                      ParameterUnit newUnit) {
  initIdentity(newId, min, max, newName, newUnit);
  value.init(min, max);
  value.value = static_cast<int>(defaultValue);
  follow_value(*this);
}

// Halves round toward zero (2.5 gives 2); NaN has no whole value and is ignored.
template <>
void IntPairing::setValue(float x) {
  if (std::isnan(x)) return;
  const float rounded = x >= 0.0f ? std::trunc(x + 0.499f) : std::trunc(x - 0.499f);
  value.value = static_cast<int>(std::clamp(rounded, lo, hi));
  follow_value(*this);
}

// Step counts are held to 0..(hi - lo): a negative count would give a value below the range
// (and a polyphony of 0 or less to the modules that divide by it).
template <>
void IntPairing::setMidiInt(int k) {
  if (k == driver.getMidiInt()) return;
  const int most = static_cast<int>(std::trunc(hi)) - static_cast<int>(std::trunc(lo));
  take_steps(*this, static_cast<float>(std::clamp(k, 0, std::max(most, 0))));
}

template <>
void IntPairing::setMidi(float m) {
  if (std::isnan(m)) return;
  const float rounded = std::trunc(m + 0.499f);
  if (rounded == driver.midi) return;
  take_steps(*this, std::clamp(rounded, 0.0f, std::max(hi - lo, 0.0f)));
}
