#include "modular/parameter.h"

#include "platform/numbers.h"

std::string Parameter::getStateText() const { return number_text(getValue()); }

std::string Parameter::getDisplayText() const { return number_text(getDisplayValue()); }

void Parameter::setStateText(const std::string& text) {
  double value = 0.0;
  if (number_parse_finite(text.c_str(), value)) setValue(static_cast<float>(value));
}
