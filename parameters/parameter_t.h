// Parameter_T<Driver, Value>: the numeric parameter of every module, one setting kept on the MIDI,
// normalized and physical scales at once. The integer pairing (LinearDriver, ParameterIntValue)
// rounds and bounds its values; its operations are specialised in parameter_t.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "modular/parameter.h"
#include "parameters/drivers.h"
#include "parameters/units.h"
#include "platform/numbers.h"

// x limited to [lo, hi] before it is narrowed, so a huge double cannot become an infinite float.
inline float limit_to(double x, float lo, float hi) {
  if (x < lo) return lo;
  return x > hi ? hi : static_cast<float>(x);
}

// A finite number read from a state text and limited to [lo, hi]; false (nothing read) for a
// number that is not finite.
inline bool read_state_value(const std::string& text, float lo, float hi, float& value) {
  double x = 0.0;
  if (!number_parse_finite(text.c_str(), x)) return false;
  value = limit_to(x, lo, hi);
  return true;
}

// Copy of a parameter under another id and name (the fields every parameter class shares).
template <class P>
P* copy_parameter_as(const P& original, int id, const char* name) {
  auto* copy = new P(original);
  copy->id = id;
  copy->name = name ? name : "";
  return copy;
}

template <class Driver, class Value>
class Parameter_T : public Parameter {
public:
  int id = 0;
  std::string name;
  ParameterUnit unit = parameter_unit::Number;
  bool changed = false;
  Driver driver;
  Value value;
  float lo = 0.0f;
  float hi = 0.0f;

  void init(int newId, float min, float max, float defaultValue, const char* newName,
            ParameterUnit newUnit) {
    initIdentity(newId, min, max, newName, newUnit);
    value.init(min, max);
    driver.setNormalized(value.setValue(defaultValue));
  }

  int getId() const override { return id; }
  const char* getName() const override { return name.c_str(); }
  int getMidiInt() const override { return driver.getMidiInt(); }
  float getMidi() const override { return driver.getMidi(); }
  float getValue() const override {
    if constexpr (std::is_same_v<Value, ParameterIntValue>) {
      return value.getFloat();
    } else {
      return value.get();
    }
  }

  // NaN and infinities are no setting: they would reach the sound. The taper spans MIDI
  // 0..127: from beyond it a value would leave the range, which the state text could not keep.
  // A denormal, on either scale, is 0: it would slow every sum it reaches, and a state text
  // reader that flushes it would not give back what was saved.
  void setMidi(float m) override {
    if (!std::isfinite(m)) return;
    m = flush_denormal(midi_limited(m));
    if (m == driver.midi) return;
    driver.setMidi(m);
    value.setNormalized(driver.normalized);
    changed = true;
  }
  void setMidiInt(int k) override {
    k = midi_limited(k);
    if (k == driver.getMidiInt()) return;
    driver.setMidi(static_cast<float>(k));
    value.setNormalized(driver.normalized);
    changed = true;
  }
  // Not clamped and `changed` untouched: modules set out-of-range values on purpose.
  void setValue(float x) override {
    if (std::isfinite(x)) driver.setNormalized(value.setValue(flush_denormal(x)));
  }

  // Loaded values are held to the range; the zero kind's exact 0 below it is a valid setting.
  void setStateText(const std::string& text) override {
    double x = 0.0;
    if (number_parse_finite(text.c_str(), x)) setValue(held_to_range(x));
  }
  float heldToRange(float x) const override { return held_to_range(x); }

  std::string getDisplayText() const override {
    return unit_display_text(unit, getDisplayValue(), driver.getMidi());
  }
  int getUnit() const override { return unit; }

  Parameter* clone() const override { return new Parameter_T(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }

protected:
  float held_to_range(double x) const {
    const bool off = std::is_same_v<Value, ParameterFloatZeroValue> && x == 0.0;
    return off ? 0.0f : limit_to(x, lo, hi);
  }

  void initIdentity(int newId, float min, float max, const char* newName, ParameterUnit newUnit) {
    id = newId;
    name = newName ? newName : "";
    unit = newUnit;
    lo = std::min(min, max);
    hi = std::max(min, max);
    if constexpr (std::is_same_v<Driver, ExponentialDriver>) driver.init(min, max);
  }
};

// The integer pairing: MIDI k stands for min + k (MIDI 64, the linear centre, for min + 63).
template <>
void Parameter_T<LinearDriver, ParameterIntValue>::init(int newId, float min, float max,
                                                        float defaultValue, const char* newName,
                                                        ParameterUnit newUnit);
template <>
void Parameter_T<LinearDriver, ParameterIntValue>::setValue(float x);
template <>
void Parameter_T<LinearDriver, ParameterIntValue>::setMidiInt(int k);
template <>
void Parameter_T<LinearDriver, ParameterIntValue>::setMidi(float m);
