// The defaults of the runtime parameter interface: classic-locale texts, finite numbers only.
#include "modular/parameter.h"

#include "platform/numbers.h"

std::string Parameter::getStateText() const { return number_text(getValue()); }

std::string Parameter::getDisplayText() const { return number_text(getDisplayValue()); }

void Parameter::setStateText(const std::string& text) {
  float value = 0.0f;
  // A text that is no finite number leaves the parameter as it was.
  if (number_parse_finite(text.c_str(), value)) setValue(value);
}

float offset_parameter_value(Parameter& base, const Parameter& offset) {
  const float midi = base.getMidi(), value = base.getValue();
  // At position 120 an offset of 10 is held to 127, and the value is read back there.
  base.setMidi(midi_limited(midi + offset.getValue()));
  const float shifted = base.getValue();
  // Undoes the trial move, so base must not be read elsewhere meanwhile.
  base.setValue(value);
  return shifted;
}
