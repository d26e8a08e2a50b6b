// Port buffers and MIDI-event flags of a record's slots by port number (counted from 1), the
// small record functions the class-module base is built on.
#pragma once

#include "modular/module_record.h"

// Slot n (from 1) of count slots that start at first in the port table, which lists every
// input slot before the output slots, two entries per slot.
inline float* module_port_buffer(const ModuleRecord* record, int first, int n, int count) {
  if (n < 1 || n > count || !record->ports) return nullptr;
  return record->ports[2 * (first + n - 1)];
}

// The float buffer of input n, or null (no record, n out of range, ports not bound yet); inline,
// as every record asks for its buffers at every block.
inline float* module_input_buffer(const ModuleRecord* record, int n) {
  return record ? module_port_buffer(record, 0, n, record->input_count) : nullptr;
}
inline float* module_output_buffer(const ModuleRecord* record, int n) {
  return record ? module_port_buffer(record, record->input_count, n, record->output_count)
                : nullptr;
}
// Marks the slot as carrying MIDI events; nothing when the record is null or n out of range.
void module_set_input_events(ModuleRecord* record, int n);
void module_set_output_events(ModuleRecord* record, int n);
