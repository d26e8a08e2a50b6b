// Port buffers and event flags of a record's slots by number.
#include "modular/record_ports.h"

#include "modular/wires.h"

namespace {

bool in_range(int n, int count) { return n >= 1 && n <= count; }

// The port table lists every input slot before the output slots, two entries per slot.
float* port_buffer(const ModuleRecord* record, int index) {
  return record->ports ? record->ports[2 * index] : nullptr;
}

void mark_events(t_slot** slots, int count, int n) {
  if (slots && in_range(n, count) && slots[n - 1]) slot_set_carries_events(slots[n - 1]);
}

}  // namespace

float* module_input_buffer(const ModuleRecord* record, int n) {
  if (!record || !in_range(n, record->input_count)) return nullptr;
  return port_buffer(record, n - 1);
}

float* module_output_buffer(const ModuleRecord* record, int n) {
  if (!record || !in_range(n, record->output_count)) return nullptr;
  return port_buffer(record, record->input_count + n - 1);
}

void module_set_input_events(ModuleRecord* record, int n) {
  if (record) mark_events(record->inputs, record->input_count, n);
}

void module_set_output_events(ModuleRecord* record, int n) {
  if (record) mark_events(record->outputs, record->output_count, n);
}
