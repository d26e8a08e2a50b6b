// The two tree rigs, which build alike, and the test source, tap and mix records.
#include "tests/support/graph_rig.h"

#include <algorithm>
#include <sstream>

#include "modular/connection_pool.h"
#include "modular/module_factory.h"
#include "modular/module_tree.h"
#include "modular/state_text.h"

namespace {

ModuleRecord* create_root(const std::string& name) {
  return create_container_module(("44100 1024 0 0 main_synth " + name).c_str());
}

// Marks the record saved and lets it report to observer, as the script synth builder does.
ModuleRecord* enlist(ModuleRecord* record, ZubGuiQueueWriter* observer) {
  record->observer = observer;
  module_set_saved(record, 1);
  return record;
}

// The process callbacks get a plain ModuleRecord and cast it down, so process_source may be set on
// a record created as this type and no other; the same goes for process_tap and t_test_tap.
struct t_test_source : ModuleRecord {
  std::function<float(long, int)> signal;
  // The time signal is given for the first frame of the next block.
  long frame;
};

struct t_test_tap : ModuleRecord {
  // Borrowed from the caller: the vector must outlive the last process call.
  std::vector<float>* track;
};

void process_source(ModuleRecord* record, int frames) {
  auto* source = static_cast<t_test_source*>(record);
  for (int j = 0; j < record->output_count; ++j) {
    // ports holds two entries per slot, inputs before outputs: with no inputs, outputs 1 and 2
    // write through entries 0 and 2.
    float* out = record->ports[2 * (record->input_count + j)];
    for (int i = 0; i < frames; ++i) out[i] = source->signal(source->frame + i, j + 1);
  }
  // Moved on once, after every output is filled, so that all outputs of a block see the same
  // frames.
  source->frame += frames;
}

void process_tap(ModuleRecord* record, int frames) {
  // Read without a null check, unlike the mix's inputs, so the tap's input must be bound before it
  // runs.
  const float* in = record->ports[0];
  auto* tap = static_cast<t_test_tap*>(record);
  tap->track->insert(tap->track->end(), in, in + frames);
}

void process_mix(ModuleRecord* record, int frames) {
  float* out = record->ports[2 * record->input_count];
  // The inputs are added onto the output, so it has to start at silence; an input whose port is
  // null adds nothing.
  std::fill(out, out + frames, 0.0f);
  for (int j = 0; j < record->input_count; ++j) {
    if (const float* in = record->ports[2 * j])
      for (int i = 0; i < frames; ++i) out[i] += in[i];
  }
}

}  // namespace

TreeRig::TreeRig(const char* name) : root(create_root(name)) {
  root->module_id = 1;
  enlist(root, &writer);
}

// This body runs before the members are destroyed, so writer still exists while the root that
// points to it is freed.
TreeRig::~TreeRig() { module_free(root); }

ModuleRecord* TreeRig::finish(ModuleRecord* record, ModuleRecord* parent) {
  // Id and observer are set before the record is attached, so the tree does not hold a record
  // without them.
  record->module_id = nextId_++;
  module_add_child(parent ? parent : root, enlist(record, &writer));
  return record;
}

ModuleRecord* TreeRig::add(const char* name, ModuleCreator creator, const char* init,
                           ModuleRecord* parent, int flag) {
  // add("a") gives the creator "44100 1024 1 1 a"; a null init leaves out the middle part, giving
  // "44100 1024 a".
  std::string text = "44100 1024 ";
  if (init) text += std::string(init) + " ";
  text += name ? name : "anonymous";
  ModuleRecord* record = finish(creator(text.c_str()), parent);
  // The sense is inverted: flag 0 sets the module's flag to 1, any other value leaves it as
  // created.
  if (flag == 0) module_set_flag_all_voices(record, 1);
  return record;
}

ModuleRecord* TreeRig::addPoly(const char* name, int voices, const char* init,
                               ModuleRecord* parent) {
  ModuleRecord* first = add(name, create_test_module, init, parent);
  // The first record is voice 1, so copies start at 2: three voices of "a" are a, a_2 and a_3 with
  // consecutive ids, and a count below 2 adds no copy.
  for (int voice = 2; voice <= voices; ++voice) {
    const std::string copy_name = std::string(name) + "_" + std::to_string(voice);
    module_enslave(first, add(copy_name.c_str(), create_test_module, init, parent));
  }
  return first;
}

ModuleRecord* TreeRig::addContainer(const char* name, ModuleRecord* parent) {
  const std::string text = std::string("44100 1024 0 0 sub_patch ") + name;
  return finish(create_container_module(text.c_str()), parent);
}

std::string TreeRig::save() const {
  std::ostringstream text;
  module_save_state_text(root, &text);
  return text.str();
}

int TreeRig::load(const std::string& text) {
  std::istringstream stream(text);
  return module_load_state_text(root, &stream);
}

bool GraphRig::createGraph() {
  root_ = create_root("ls");
  if (!root_) return false;
  // The order matters: add hangs records below root_, so the root comes before build, and ports
  // are bound once build has wired the records. The first step to fail skips the rest.
  if (!registerModule(enlist(root_, observer_)) || !build(root_) || !pool->bindTree(root_)) {
    module_free(root_);
    return false;
  }
  processingList = listModules(root_);
  refreshStructure();
  return true;
}

// Without a build function the graph is the root alone and counts as built.
bool GraphRig::build(ModuleRecord*) { return !build_ || build_(*this); }

ModuleRecord* GraphRig::add(ModuleRecord* record, ModuleRecord* parent) {
  if (!record) return nullptr;
  // A record the table refuses is still hung in the tree, so it is not left without a parent; the
  // null answer lets build fail the graph.
  const bool registered = registerModule(record);
  module_add_child(parent ? parent : root_, enlist(record, observer_));
  return registered ? record : nullptr;
}

void GraphRig::run(int frames) {
  // The last block is cut to what remains: with blocks of 1024, 2500 frames run as 1024, 1024 and
  // 452.
  for (int done = 0; done < frames; done += kBlockSize)
    process(nullptr, nullptr, std::min(kBlockSize, frames - done), nullptr);
}

ModuleRecord* create_test_source(int outputs, std::function<float(long, int)> signal) {
  auto* source = create_module_record<t_test_source>(0, outputs);
  // GraphRig::add answers null for a null record, so a build can nest the two calls and check
  // once.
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

ModuleRecord* create_test_mix(int inputs) {
  ModuleRecord* mix = create_module_record<ModuleRecord>(inputs, 1);
  if (!mix) return nullptr;
  mix->process = process_mix;
  return mix;
}
