// What the modal family's records share beyond the core's factory helpers: parameter tables,
// the values parameter messages carry and the class modules' direct parameters.
#pragma once

#include <cstdlib>
#include <array>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/record_ports.h"
#include "modular/parameter.h"
#include "parameters/special_parameters.h"

// The number a kind 1 or 2 message carries; false for the other kinds, whose text is freed
// when the message hands it over (a receiver that ignores it would leak it).
bool message_number(t_parameter_message* message, float& value);

enum class ParameterKind { Linear, Exponential, Integer };

struct ParameterSpec {
  int id;
  const char* name;
  ParameterKind kind;
  float minimum;
  float maximum;
  float defaultValue;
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
};

// The class modules' direct parameters: ids from 1 in table order.
struct DirectSpec {
  const char* name;
  float defaultValue, minimum, maximum;
};

template <size_t N>
void init_direct_parameters(std::array<DirectParameter, N>& parameters, const DirectSpec (&specs)[N]) {
  for (size_t i = 0; i < N; ++i) {
    parameters[i].id = static_cast<int>(i) + 1;
    parameters[i].name = specs[i].name;
    parameters[i].value = specs[i].defaultValue;
    parameters[i].minimum = specs[i].minimum;
    parameters[i].maximum = specs[i].maximum;
  }
}
