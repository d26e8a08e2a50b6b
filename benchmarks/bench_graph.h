// A graph of N small leaf records for the benchmarks: each has one input, one output and three
// float parameters, and a process routine that does nothing, so what is timed is the engine.
#pragma once

#include <cstdlib>
#include <new>
#include <string>

#include "modular/module_record.h"
#include "modular/wires.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "tests/support/graph_rig.h"

namespace bench {

struct Leaf {
  ModuleRecord head;
  Parameter_T<LinearDriver, ParameterFloatValue> parameters[3];
};

inline ModuleRecord* create_leaf(int index) {
  auto* leaf = new (std::calloc(1, sizeof(Leaf))) Leaf();
  ModuleRecord* record = &leaf->head;
  module_init(record, 1, 1);
  record->type_key = module_copy_text("bench_leaf");
  record->name = module_copy_text("leaf" + std::to_string(index));
  record->process = [](ModuleRecord*, int) {};
  record->free = [](ModuleRecord* r) { reinterpret_cast<Leaf*>(r)->~Leaf(); };
  const char* names[3] = {"gain", "tone", "depth"};
  for (int p = 0; p < 3; ++p) {
    leaf->parameters[p].init(p + 1, 0.0f, 1.0f, 0.25f * static_cast<float>(p + 1), names[p],
                             parameter_unit::Number);
    module_add_parameter(record, &leaf->parameters[p], 0);
  }
  return record;
}

// The leaves form one chain of wires: leaf k's output feeds leaf k+1's input.
inline GraphRig::Build chain(int leaves) {
  return [leaves](GraphRig& graph) {
    ModuleRecord* previous = nullptr;
    bool built = true;
    for (int i = 0; i < leaves; ++i) {
      ModuleRecord* leaf = graph.add(create_leaf(i));
      if (!leaf) return false;
      if (previous) built = module_connect(previous, 1, leaf, 1) == 1 && built;
      previous = leaf;
    }
    return built;
  };
}

}  // namespace bench
