// The class-independent steps of the bridge: the shared block, the completion of a new record
// from its creation text, state loading and the asleep callback.
#include "modular/class_bridge/standard_module_bridge.h"

#include <cstring>
#include <sstream>
#include <string>

#include "modular/module_factory.h"
#include "modular/module_tree.h"

namespace {

void install(ModuleRecord* record, const bridge_detail::Callbacks& callbacks) {
  record->process = callbacks.process;
  record->reset = callbacks.reset;
  record->parameter_changed = callbacks.parameterChanged;
  record->free = callbacks.free;
  record->special_request = callbacks.specialRequest;
  record->supports_request = callbacks.supportsRequest;
  record->load_state = callbacks.loadState;
}

bool complete(const ModuleRecord* record, const StandardModule* object,
              bridge_detail::PortCounts ports) {
  // The asleep callback finds the StandardModule part at the object's place.
  const bool placed = static_cast<const void*>(object) ==
                      reinterpret_cast<const char*>(record) + bridge_detail::kObjectOffset;
  return placed && record->parameters && record->type_key &&
         (ports.inputs <= 0 || record->inputs) && (ports.outputs <= 0 || record->outputs);
}

// A sign would wrap an unsigned read into a huge rate; such a text fails like any other.
uint32_t read_rate(std::istream& stream) {
  uint32_t rate = 0;
  stream >> std::ws;
  if (stream.peek() == '-' || stream.peek() == '+') stream.setstate(std::ios::failbit);
  stream >> rate;
  return rate;
}

ModuleRecord* abandon(ModuleRecord* record) {
  module_free(record);
  return nullptr;
}

}  // namespace

namespace bridge_detail {

ModuleRecord* allocateBlock(std::size_t objectSize) {
  return static_cast<ModuleRecord*>(std::calloc(1, kObjectOffset + objectSize));
}

ModuleRecord* attach(ModuleRecord* record, StandardModule* object, PortCounts ports,
                     const char* typeKey, const char* creationText, const Callbacks& callbacks) {
  module_init(record, ports.inputs, ports.outputs);
  object->defaultLoadState = record->load_state;
  install(record, callbacks);
  record->type_key = module_copy_text(typeKey ? typeKey : "");
  if (!complete(record, object, ports)) return abandon(record);

  std::istringstream stream = creation_text_stream(creationText);
  const uint32_t rate = read_rate(stream);
  int bufferSize = 0;
  stream >> bufferSize;

  // A text without a rate leaves the default rather than a rate of 0; a rate the engine does
  // not run at gives no record.
  if (rate > 0 && !creation_rate_supported(rate)) return abandon(record);
  object->hostRecord = record;
  object->sleepProcessEnabled = false;
  if (rate > 0) object->samplingRate = rate;
  std::string name;
  try {
    object->initialize(stream);
    stream >> name;
  } catch (const std::bad_alloc&) {
    return abandon(record);
  }
  if (!stream) name.clear();
  if (!creation_name_supported(name)) return abandon(record);
  record->name = module_copy_text(name);
  return record->name ? record : abandon(record);
}

int loadState(ModuleRecord* record, StandardModule* object, std::istream& stream) {
  const int result = object->defaultLoadState ? object->defaultLoadState(record, stream) : 0;
  object->stateLoaded();
  return result;
}

}  // namespace bridge_detail

void standard_module_process_asleep(ModuleRecord* record, int frames) {
  auto* object = std::launder(
      reinterpret_cast<StandardModule*>(bridge_detail::objectPlace(record)));
  object->processBlock(frames, false);
}
