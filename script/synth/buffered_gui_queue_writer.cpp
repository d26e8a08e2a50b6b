// The block buffer of reported values.
#include "script/synth/buffered_gui_queue_writer.h"

void BufferedGuiQueueWriter::append(int32_t moduleId, int32_t index, float value) {
  // Once 1024 entries are held, the earliest ones stay and later reports are lost until clear()
  // runs.
  if (count >= kCapacity) return;
  entries[count++] = {moduleId, index, value};
}

void BufferedGuiQueueWriter::write(const t_message& message) {
  if (message.kind == kMessageMidiFloat) {
    append(message.module_id, message.parameter_id, message.value.as_float);
  } else if (message.kind == kMessageMidiInt) {
    // Entries hold floats only, so an integer beyond 16777216 in magnitude may be rounded.
    append(message.module_id, message.parameter_id, static_cast<float>(message.value.as_int));
  } else {
    // The message is const, so the text is released through a copy.
    t_message dropped = message;
    message_release_text(&dropped);
  }
}

void BufferedGuiQueueWriter::writeFromModule(ModuleRecord* record, int parameterId) {
  // The callback may change both kind and value, so the answer is sorted by the kind found
  // afterwards. An answer of another kind goes through write, which releases its text instead of
  // storing it.
  t_message message = {};
  message.kind = kMessageMidiInt;
  message.module_id = record->module_id;
  message.parameter_id = parameterId;
  record->get_parameter(record, parameterId, &message);
  if (message.kind == kMessageMidiInt) writeInt(record, parameterId, message.value.as_int);
  else if (message.kind == kMessageMidiFloat) writeFloat(record, parameterId, message.value.as_float);
  else write(message);
}

void BufferedGuiQueueWriter::writeInt(ModuleRecord* record, int parameterId, int value) {
  append(record->module_id, parameterId, static_cast<float>(value));
}

void BufferedGuiQueueWriter::writeFloat(ModuleRecord* record, int parameterId, float value) {
  append(record->module_id, parameterId, value);
}
