// The table's parameters: one Parameter_T per row, of the driver and value kind the row names.
#include "parameters/parameter_table.h"

#include "modular/module_record.h"
#include "parameters/parameter_t.h"

namespace {

template <class Driver, class Value>
std::unique_ptr<Parameter> make_parameter(const ParameterSpec& row) {
  auto parameter = std::make_unique<Parameter_T<Driver, Value>>();
  parameter->init(row.id, row.minimum, row.maximum, row.defaultValue, row.name,
                  parameter_unit::Number);
  return parameter;
}

}  // namespace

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
