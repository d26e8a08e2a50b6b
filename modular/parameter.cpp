// The defaults of the runtime parameter interface: classic-locale texts, finite numbers only.
#include "modular/parameter.h"

#include "platform/numbers.h"

std::string Parameter::getStateText() const { return number_text(getValue()); }

std::string Parameter::getDisplayText() const { return number_text(getDisplayValue()); }

void Parameter::setStateText(const std::string& text) {
  float value = 0.0f;
  if (number_parse_finite(text.c_str(), value)) setValue(value);
}
