// EnumParameter's initialisation from choice names and its display text.
#include "parameters/enum_parameter.h"

#include <cstdint>

void EnumParameter::init(int newId, int defaultIndex, const char* newName, const char* firstChoice,
                         ...) {
  va_list args;
  va_start(args, firstChoice);
  choices.clear();
  appendChoices(firstChoice, args);
  va_end(args);
  initRange(newId, defaultIndex, newName);
}

void EnumParameter::initV(int newId, int defaultIndex, const char* newName, va_list args) {
  va_list names;
  va_copy(names, args);
  choices.clear();
  // The first name is read before the list is passed on: where va_list is passed by value
  // (i386), reading it in the call's arguments could hand on a copy made before that read.
  const char* first = va_arg(names, const char*);
  appendChoices(first, names);
  va_end(names);
  initRange(newId, defaultIndex, newName);
}

void EnumParameter::init(int newId, int defaultIndex, const char* newName,
                         const std::vector<std::string>& names) {
  choices = names;
  initRange(newId, defaultIndex, newName);
}

void EnumParameter::appendChoices(const char* first, va_list args) {
  for (const char* choice = first; choice; choice = va_arg(args, const char*))
    choices.emplace_back(choice);
}

// A default index beyond the list (a negative one counts as beyond) selects the last choice.
void EnumParameter::initRange(int newId, int defaultIndex, const char* newName) {
  if (choices.empty()) choices.emplace_back("Default");
  const auto count = static_cast<unsigned>(choices.size());
  const unsigned index = static_cast<unsigned>(defaultIndex) < count
                             ? static_cast<unsigned>(defaultIndex)
                             : count - 1;
  Parameter_T::init(newId, 0.0f, static_cast<float>(count - 1), static_cast<float>(index), newName,
                    parameter_unit::Midi);
}

std::string EnumParameter::getDisplayText() const {
  const auto index = static_cast<std::uint32_t>(int_toward_zero(getDisplayValue()));
  return choices[index < choices.size() ? index : choices.size() - 1];
}
