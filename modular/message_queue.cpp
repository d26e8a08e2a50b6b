// The shared behaviour of the GUI writer: reports built from a record's parameter callback.
#include "modular/message_queue.h"

#include <cstring>

namespace {

t_message report(const ModuleRecord* record, int parameterId, int kind) {
  t_message message = {};
  message.kind = kind;
  message.module_id = record->module_id;
  message.parameter_id = parameterId;
  return message;
}

}  // namespace

void ZubGuiQueueWriter::writeFromModule(ModuleRecord* record, int parameterId) {
  t_message message = {};
  if (record->get_parameter(record, parameterId, &message) == 0) write(message);
}

void ZubGuiQueueWriter::writeInt(ModuleRecord* record, int parameterId, int value) {
  t_message message = report(record, parameterId, kMessageMidiInt);
  message.value.as_int = value;
  write(message);
}

void ZubGuiQueueWriter::writeFloat(ModuleRecord* record, int parameterId, float value) {
  t_message message = report(record, parameterId, kMessageMidiFloat);
  message.value.as_float = value;
  write(message);
}

void ZubGuiQueueWriter::writeString(ModuleRecord* record, int parameterId, const char* text) {
  t_message message = report(record, parameterId, kMessageChars);
  message.value.chars = strdup(text ? text : "");
  write(message);
}
