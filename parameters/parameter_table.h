// ParameterTable: the Parameter_T objects a record-style module describes in a table of rows
// (id, name, kind, range, default) and registers with its record in table order.
#pragma once

#include <memory>
#include <vector>

#include "modular/parameter.h"
#include "parameters/units.h"

struct ModuleRecord;

enum class ParameterKind { Linear, Exponential, ExponentialZero, Integer };

struct ParameterSpec {
  int id;
  const char* name;
  ParameterKind kind;
  float minimum;
  float maximum;
  float defaultValue;
  int flags = 0;  // the record's entry flags (ParameterEntryFlag)
  ParameterUnit unit = parameter_unit::Number;
};

// The Parameter_T objects of a module's table, in table order, made at creation.
class ParameterTable {
public:
  void build(const ParameterSpec* specs, int count);
  void registerWith(ModuleRecord* record) const;
  Parameter& operator[](int index) const { return *parameters_[index]; }
  float value(int index) const;
  int size() const { return static_cast<int>(parameters_.size()); }

private:
  std::vector<std::unique_ptr<Parameter>> parameters_;
  std::vector<int> flags_;
};
