// A synth of N small leaf records for the benchmarks: each has one input, one output and three
// float parameters, and a process routine that does nothing, so what is timed is the engine.
#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "modular/connection_pool.h"
#include "modular/module_tree.h"
#include "modular/synth.h"
#include "modular/wires.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"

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
class ChainSynth : public Synth {
public:
  explicit ChainSynth(int leaves) : leaves_(leaves) {}
  ~ChainSynth() override { destroyGraph(); }

  bool createGraph() override {
    ModuleRecord* root = create_container_module("44100 1024 0 0 main_synth bench");
    if (!registerModule(root)) return false;
    module_set_saved(root, 1);
    ModuleRecord* previous = nullptr;
    bool built = true;
    for (int i = 0; i < leaves_; ++i) {
      ModuleRecord* leaf = create_leaf(i);
      built = registerModule(leaf) && built;
      module_set_saved(leaf, 1);
      module_add_child(root, leaf);
      if (previous) built = module_connect(previous, 1, leaf, 1) == 1 && built;
      previous = leaf;
    }
    if (!built || !pool->bindTree(root)) {
      module_free(root);
      return false;
    }
    processingList = listModules(root);
    refreshStructure();
    return true;
  }

private:
  int leaves_;
};

}  // namespace bench
