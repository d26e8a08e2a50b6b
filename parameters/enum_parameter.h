// EnumParameter: an integer parameter over the indices of a list of named choices, whose display
// text is the name of the chosen entry.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "parameters/parameter_t.h"

class EnumParameter : public Parameter_T<LinearDriver, ParameterIntValue> {
public:
  std::vector<std::string> choices;

  // The choice names follow `name`, ended by a null pointer.
  void init(int newId, int defaultIndex, const char* newName, const char* firstChoice, ...);
  // The same with every choice name, the first included, taken from `args`.
  void initV(int newId, int defaultIndex, const char* newName, va_list args);
  void init(int newId, int defaultIndex, const char* newName,
            const std::vector<std::string>& names);

  std::string getDisplayText() const override;
  Parameter* clone() const override { return new EnumParameter(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }

private:
  void appendChoices(const char* first, va_list args);
  void initRange(int newId, int defaultIndex, const char* newName);
};
