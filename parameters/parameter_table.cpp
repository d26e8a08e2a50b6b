// The table's parameters: one Parameter_T per row, of the driver and value kind the row names.
#include "parameters/parameter_table.h"

#include "modular/module_record.h"
#include "parameters/parameter_t.h"

namespace {

// Turns the rows of a module's table into parameter objects and serves them by row position. The
// table keeps ownership: registerWith passes the record raw pointers, and another build destroys
// the objects behind them. So build comes first, and the table has to outlive any use of those
// pointers.
template <class Driver, class Value>
std::unique_ptr<Parameter> make_parameter(const ParameterSpec& row) {
  auto parameter = std::make_unique<Parameter_T<Driver, Value>>();
  parameter->init(row.id, row.minimum, row.maximum, row.defaultValue, row.name, row.unit);
  return parameter;
}

}  // namespace

void ParameterTable::build(const ParameterSpec* specs, int count) {
  parameters_.clear();
  flags_.clear();
  for (int i = 0; i < count; ++i) {
    // Kept at the same index as the row's parameter, which is how registerWith pairs the two
    // vectors.
    flags_.push_back(specs[i].flags);
    switch (specs[i].kind) {
      case ParameterKind::Linear:
        parameters_.push_back(make_parameter<LinearDriver, ParameterFloatValue>(specs[i]));
        break;
      case ParameterKind::Exponential:
        parameters_.push_back(make_parameter<ExponentialDriver, ParameterFloatValue>(specs[i]));
        break;
      case ParameterKind::ExponentialZero:
        // This value kind accepts an exact 0 below the row's minimum when a state is loaded.
        parameters_.push_back(make_parameter<ExponentialDriver, ParameterFloatZeroValue>(specs[i]));
        break;
      case ParameterKind::Integer:
        parameters_.push_back(make_parameter<LinearDriver, ParameterIntValue>(specs[i]));
        break;
    }
  }
}

void ParameterTable::registerWith(ModuleRecord* record) const {
  for (size_t i = 0; i < parameters_.size(); ++i)
    module_add_parameter(record, parameters_[i].get(), flags_[i]);
}

float ParameterTable::value(int index) const { return parameters_[index]->getValue(); }
