// The offline graph for tests and its two test records.
#include "tests/support/graph_rig.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "modular/connection_pool.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"

namespace {

struct t_test_source : ModuleRecord {
  std::function<float(long, int)> signal;
  long frame;
};

struct t_test_tap : ModuleRecord {
  std::vector<float>* track;
};

void process_source(ModuleRecord* record, int frames) {
  auto* source = static_cast<t_test_source*>(record);
  for (int j = 0; j < record->output_count; ++j) {
    float* out = record->ports[2 * (record->input_count + j)];
    for (int i = 0; i < frames; ++i) out[i] = source->signal(source->frame + i, j + 1);
  }
  source->frame += frames;
}

void process_tap(ModuleRecord* record, int frames) {
  const float* in = record->ports[0];
  auto* tap = static_cast<t_test_tap*>(record);
  tap->track->insert(tap->track->end(), in, in + frames);
}

}  // namespace

bool GraphRig::createGraph() {
  root_ = create_container_module("44100 1024 0 0 test_graph container");
  if (!root_ || !registerModule(root_) || (build_ && !build_(*this)) || !pool->bindTree(root_)) {
    if (root_) module_free(root_);
    return false;
  }
  module_set_saved(root_, 1);
  processingList = listModules(root_);
  refreshStructure();
  return true;
}

ModuleRecord* GraphRig::add(ModuleRecord* record) {
  if (!record) return nullptr;
  module_add_child(root_, record);
  module_set_saved(record, 1);
  return registerModule(record) ? record : nullptr;
}

void GraphRig::run(int frames) {
  for (int done = 0; done < frames; done += kBlockSize)
    process(nullptr, nullptr, std::min(kBlockSize, frames - done), nullptr);
}

ModuleRecord* create_test_source(int outputs, std::function<float(long, int)> signal) {
  auto* source = create_module_record<t_test_source>(0, outputs);
  if (!source) return nullptr;
  source->signal = std::move(signal);
  source->process = process_source;
  return source;
}

ModuleRecord* create_test_tap(std::vector<float>* track) {
  auto* tap = create_module_record<t_test_tap>(1, 0);
  if (!tap) return nullptr;
  tap->track = track;
  tap->process = process_tap;
  return tap;
}
