// The core's test doubles: the two parameters and the test module type.
#include "tests/support/test_module.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <sstream>

RangeParameter::RangeParameter(int id, std::string name, float low, float high, float value)
    : id_(id), name_(std::move(name)), low_(low), high_(high), value_(value) {}

// Requires low <= high, as std::clamp does.
void RangeParameter::setValue(float value) { value_ = std::clamp(value, low_, high_); }

Parameter* RangeParameter::cloneAs(int id, const char* name) const {
  return new RangeParameter(id, name, low_, high_, value_);
}

TextParameter::TextParameter(int id, std::string name, std::string text)
    : id_(id), name_(std::move(name)), text_(std::move(text)) {}

Parameter* TextParameter::cloneAs(int id, const char* name) const {
  return new TextParameter(id, name, text_);
}

void TextParameter::setText(const std::string& text) {
  // Counts every call, even with the same text. clone() copies the count, while cloneAs() starts
  // again at 0.
  ++setTextCalls;
  text_ = text;
}

TestModule::TestModule()
    : gain(1, "gain", 0, 10, 5), tone(2, "tone", -1, 1, 0), label(3, "label", "none"), ticks(0) {}

namespace {

void free_test_module(ModuleRecord* record) {
  TestModule* module = test_module(record);
  // The name has to be copied before the destructor ends ownName. Only the destructor runs here;
  // the block from calloc is not freed by this callback.
  freed_test_modules().push_back(module->ownName);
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
  // All five fields must parse, or null comes back before anything is allocated. The name ends at
  // the first space, as in "48000 64 2 1 osc".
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
  // Taken from the record, so it is the shortened name that freed_test_modules() later lists.
  module->ownName = record->name;
  module_add_parameter(record, &module->gain, 0);
  module_add_parameter(record, &module->tone, 0);
  module_add_parameter(record, &module->label, 0);
  // Drops whatever was recorded during set-up, so a test sees only its own changes.
  module->changes.clear();
  return record;
}

// Holds only while `head` is the first member of TestModule and the record came from
// create_test_module().
TestModule* test_module(ModuleRecord* record) { return reinterpret_cast<TestModule*>(record); }

std::vector<std::string>& freed_test_modules() {
  // Keeps growing for the whole process unless a test clears it.
  static std::vector<std::string> names;
  return names;
}
