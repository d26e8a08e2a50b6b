// Setters and texts of the direct, string and whole-number parameters.
#include "parameters/special_parameters.h"

#include <cmath>

void DirectParameter::set(float x) {
  if (x == value || std::isnan(x)) return;
  value = limit_to(x, minimum, maximum);
  changed = true;
}

void StringParameter::init(int newId, int capacity, const char* initialText, const char* newName) {
  id = newId;
  text.clear();
  if (capacity > 0) text.reserve(static_cast<std::string::size_type>(capacity));
  text = initialText ? initialText : "";
  name = newName ? newName : "";
}

// A copy keeps the room reserved for the text as well as the text.
Parameter* StringParameter::clone() const { return cloneAs(id, name.c_str()); }

Parameter* StringParameter::cloneAs(int newId, const char* newName) const {
  StringParameter* copy = copy_parameter_as(*this, newId, newName);
  copy->text.reserve(text.capacity());
  return copy;
}

void LinearIntParameter::init(int newId, float min, float max, float defaultValue,
                              const char* newName, ParameterUnit unit) {
  id = newId;
  name = newName ? newName : "";
  inner.init(newId, min, max, defaultValue, nullptr, unit);
  snap();
}

void LinearIntParameter::setMidiInt(int m) {
  inner.setMidiInt(m);
  snap();
}

void LinearIntParameter::setValue(float x) {
  inner.setValue(std::trunc(x));
  snap();
}

void LinearIntParameter::setMidi(float m) {
  inner.setMidi(m);
  snap();
}

// A loaded value is held to the inner parameter's range.
void LinearIntParameter::setStateText(const std::string& text) {
  float x = 0.0f;
  if (read_state_value(text, inner.lo, inner.hi, x)) setValue(x);
}

void LinearIntParameter::snap() {
  midi = inner.driver.getMidi();
  value = int_toward_zero(inner.value.get());
  inner.setValue(static_cast<float>(value));
}
