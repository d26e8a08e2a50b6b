// Message values and parameter tables of the modal records.
#include "modules/modal/module_support.h"

#include "parameters/parameter_t.h"

namespace {

// Turns rows of a parameter table into owned parameter objects and reads numbers out of messages.
// The row's kind picks the driver and value types at build time; afterwards the table is used
// through the common Parameter interface, so build() has to run before registering or reading
// values.
template <class Driver, class Value>
std::unique_ptr<Parameter> make_parameter(const ParameterSpec& row) {
  auto parameter = std::make_unique<Parameter_T<Driver, Value>>();
  parameter->init(row.id, row.minimum, row.maximum, row.defaultValue, row.name,
                  parameter_unit::Number);
  return parameter;
}

}  // namespace

bool message_number(t_parameter_message* message, float& value) {
  if (message_midi_number(*message, value)) return true;
  message_release_text(message);
  return false;
}

void ParameterTable::build(const ParameterSpec* specs, int count) {
  // Destroys the parameters of an earlier build. registerWith() hands out raw pointers to them, so
  // the table must not be rebuilt while a record still uses those.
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
