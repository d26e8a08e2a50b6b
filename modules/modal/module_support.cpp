// Creation-text heads, record names, message values and parameter tables of the modal records.
#include "modules/modal/module_support.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "parameters/parameter_t.h"

namespace {

constexpr size_t kMaxInstanceName = 63;

char* copy_text(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

template <class Driver, class Value>
std::unique_ptr<Parameter> make_parameter(const ParameterSpec& spec) {
  auto parameter = std::make_unique<Parameter_T<Driver, Value>>();
  parameter->init(spec.id, spec.minimum, spec.maximum, spec.defaultValue, spec.name,
                  parameter_unit::Number);
  return parameter;
}

}  // namespace

bool parse_creation_head(const char* text, CreationHead& head) {
  std::istringstream stream(text ? text : "");
  stream.imbue(std::locale::classic());
  if (!(stream >> head.rate >> head.blockSize)) return false;
  if (!(head.rate > 0) || !std::isfinite(head.rate)) return false;
  std::string name;
  stream >> name;
  head.name = name.substr(0, kMaxInstanceName);
  return true;
}

void set_record_names(ModuleRecord* record, const char* typeKey, const std::string& name) {
  record->type_key = copy_text(typeKey);
  record->name = copy_text(name);
}

bool message_number(const t_parameter_message* message, float& value) {
  if (message->kind == kMessageMidiInt) value = static_cast<float>(message->value.as_int);
  else if (message->kind == kMessageMidiFloat) value = message->value.as_float;
  else return false;
  return true;
}

int truncated_int(float value) {
  if (!(value > -2e9f)) return value < 0 ? -2000000000 : 0;
  if (value > 2e9f) return 2000000000;
  return static_cast<int>(value);
}

void ParameterTable::build(const ParameterSpec* specs, int count) {
  parameters_.clear();
  for (int i = 0; i < count; ++i) {
    switch (specs[i].kind) {
      case ParameterKind::Linear:
        parameters_.push_back(make_parameter<LinearDriver, ParameterFloatValue>(specs[i]));
        break;
      case ParameterKind::Exponential:
        parameters_.push_back(make_parameter<ExponentialDriver, ParameterFloatValue>(specs[i]));
        break;
      case ParameterKind::Integer:
        parameters_.push_back(make_parameter<LinearDriver, ParameterIntValue>(specs[i]));
        break;
    }
  }
}

void ParameterTable::registerWith(ModuleRecord* record) const {
  for (const auto& parameter : parameters_) module_add_parameter(record, parameter.get(), 0);
}

float ParameterTable::value(int index) const { return parameters_[index]->getValue(); }
