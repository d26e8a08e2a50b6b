// Test doubles for the engine core.
#include "tests/modular/test_graph.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sstream>

#include "modular/module_tree.h"
#include "modular/state_text.h"

// Supplies parameters, a module, a message writer and a graph whose activity tests can inspect.
// TestGraph builds a tree under one root container: add and addContainer make a creation text,
// call a creator and pass the record to finish, which sets observer and id before linking it to a
// parent. Messages sent to the observer end up as reports in the graph's writer. Test modules log
// parameter changes and ticks in themselves, and their names go to a process-wide list when they
// are freed.
RangeParameter::RangeParameter(int id, std::string name, float low, float high, float value)
    : id_(id), name_(std::move(name)), low_(low), high_(high), value_(value) {}

// Out-of-range values are pulled to the nearest bound; low must not exceed high for std::clamp.
// The constructor stores its value as given.
void RangeParameter::setValue(float value) { value_ = std::clamp(value, low_, high_); }

// The copy starts from the current value, not the one first constructed, and belongs to the
// caller.
Parameter* RangeParameter::cloneAs(int id, const char* name) const {
  return new RangeParameter(id, name, low_, high_, value_);
}

TextParameter::TextParameter(int id, std::string name, std::string text)
    : id_(id), name_(std::move(name)), text_(std::move(text)) {}

Parameter* TextParameter::cloneAs(int id, const char* name) const {
  return new TextParameter(id, name, text_);
}

void TextParameter::setText(const std::string& text) {
  ++setTextCalls;
  text_ = text;
}

TestModule::TestModule()
    : gain(1, "gain", 0, 10, 5), tone(2, "tone", -1, 1, 0), label(3, "label", "none"), ticks(0) {}

namespace {

void free_test_module(ModuleRecord* record) {
  TestModule* module = test_module(record);
  // The name has to be copied out before the destructor ends the string's life.
  freed_test_modules().push_back(module->ownName);
  // Placement new built the object in calloc memory, so the destructor is called by hand and the
  // block itself is not released here.
  module->~TestModule();
}

void parameter_changed_test_module(ModuleRecord* record, int id, int reason) {
  test_module(record)->changes.emplace_back(id, reason);
}

void tick_test_module(ModuleRecord* record) { test_module(record)->ticks++; }

}  // namespace

ModuleRecord* create_test_module(const char* creation_text) {
  std::istringstream text(creation_text);
  float rate = 0;
  int block = 0, inputs = 0, outputs = 0;
  std::string name;
  // Reads five fields, as in "44100 1024 2 2 gain"; a missing or non-numeric one gives null before
  // anything is allocated.
  if (!(text >> rate >> block >> inputs >> outputs >> name)) return nullptr;
  void* block_memory = std::calloc(1, sizeof(TestModule));
  auto* module = new (block_memory) TestModule();
  ModuleRecord* record = &module->head;
  module_init(record, inputs, outputs);
  record->free = free_test_module;
  record->parameter_changed = parameter_changed_test_module;
  record->tick = tick_test_module;
  record->type_key = module_copy_text("test_module");
  record->name = module_copy_text(name.substr(0, kMaxCreationName));
  module->ownName = record->name;
  module_add_parameter(record, &module->gain, 0);
  module_add_parameter(record, &module->tone, 0);
  module_add_parameter(record, &module->label, 0);
  // Drops whatever was logged while the parameters were added, so a test sees just its own
  // changes.
  module->changes.clear();
  return record;
}

// Valid only for records made by create_test_module: the cast relies on head lying at the very
// start of TestModule.
TestModule* test_module(ModuleRecord* record) { return reinterpret_cast<TestModule*>(record); }

std::vector<std::string>& freed_test_modules() {
  static std::vector<std::string> names;
  return names;
}

void RecordingWriter::write(const t_message& message) {
  Report report{message.kind, message.module_id, message.parameter_id, 0, ""};
  if (message.kind == kMessageMidiInt) report.number = static_cast<float>(message.value.as_int);
  else if (message.kind == kMessageMidiFloat) report.number = message.value.as_float;
  else if (message.kind == kMessageChars) report.text = message.value.chars;
  else if (message.kind == kMessageText) report.text = *message.value.text;
  reports.push_back(report);
  // The text is copied into the report first, then released through a local copy because the
  // message is const.
  t_message received = message;
  message_release_text(&received);
}

TestGraph::TestGraph(const char* name) {
  const std::string text = std::string("44100 1024 0 0 main_synth ") + name;
  root = create_container_module(text.c_str());
  root->module_id = 1;
  root->observer = &writer;
  module_set_saved(root, 1);
}

// Members outlive the destructor body, so the writer still exists if freeing sends messages.
TestGraph::~TestGraph() { module_free(root); }

// A null parent means the root. The record itself must not be null, so the creation text has to be
// one its creator accepts.
ModuleRecord* TestGraph::finish(ModuleRecord* record, ModuleRecord* parent) {
  record->observer = &writer;
  record->module_id = nextId_++;
  module_set_saved(record, 1);
  module_add_child(parent ? parent : root, record);
  return record;
}

ModuleRecord* TestGraph::add(const char* name, ModuleCreator creator, const char* init,
                             ModuleRecord* parent, int flag) {
  std::string text = "44100 1024 ";
  if (init) text += std::string(init) + " ";
  text += name ? name : "anonymous";
  ModuleRecord* record = finish(creator(text.c_str()), parent);
  // The sense is inverted: passing 0 is what sets the all-voices flag to 1.
  if (flag == 0) module_set_flag_all_voices(record, 1);
  return record;
}

ModuleRecord* TestGraph::addPoly(const char* name, int voices, const char* init,
                                 ModuleRecord* parent) {
  ModuleRecord* first = add(name, create_test_module, init, parent);
  // Three voices of "osc" become osc, osc_2 and osc_3, the later two enslaved to the first.
  for (int voice = 2; voice <= voices; ++voice) {
    const std::string copy_name = std::string(name) + "_" + std::to_string(voice);
    module_enslave(first, add(copy_name.c_str(), create_test_module, init, parent));
  }
  return first;
}

ModuleRecord* TestGraph::addContainer(const char* name, ModuleRecord* parent) {
  const std::string text = std::string("44100 1024 0 0 sub_patch ") + name;
  return finish(create_container_module(text.c_str()), parent);
}

std::string TestGraph::save() const {
  std::ostringstream text;
  module_save_state_text(root, &text);
  return text.str();
}

int TestGraph::load(const std::string& text) {
  std::istringstream stream(text);
  return module_load_state_text(root, &stream);
}
