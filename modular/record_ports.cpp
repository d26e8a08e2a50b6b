// Port buffers and event flags of a record's slots by number.
#include "modular/record_ports.h"

#include "modular/wires.h"

namespace {

bool in_range(int n, int count) { return n >= 1 && n <= count; }

void mark_events(t_slot** slots, int count, int n) {
  if (slots && in_range(n, count) && slots[n - 1]) slot_set_carries_events(slots[n - 1]);
}

}  // namespace

void module_set_input_events(ModuleRecord* record, int n) {
  if (record) mark_events(record->inputs, record->input_count, n);
}

void module_set_output_events(ModuleRecord* record, int n) {
  if (record) mark_events(record->outputs, record->output_count, n);
}
