// A lone record bound to signals of its own.
#include "tests/modular/classes/bound_record.h"

#include <cstdlib>

#include "modular/module_tree.h"

// Gives a record silent buffers for its ports, so that it can run without a surrounding graph. The
// constructor binds inputs first and then outputs, and the record is freed with this object.
BoundRecord::BoundRecord(ModuleRecord* record, int frames) : record_(record) {
  const int count = record->input_count + record->output_count;
  // Two pointers per port, zeroed; the extra one keeps the size above zero for a record without
  // ports.
  record->ports = static_cast<float**>(std::calloc(2 * count + 1, sizeof(float*)));
  for (int i = 0; i < record->input_count; ++i) bind(record->inputs[i], frames);
  for (int i = 0; i < record->output_count; ++i) bind(record->outputs[i], frames);
  // Only even entries are filled, in binding order; odd ones stay null.
  for (int i = 0; i < count; ++i) record->ports[2 * i] = signals_[i]->buffer;
}

BoundRecord::~BoundRecord() { module_free(record_); }

void BoundRecord::bind(t_slot* slot, int frames) {
  // Separate heap allocation keeps the addresses stored in slots valid while the outer vectors
  // grow.
  buffers_.push_back(std::make_unique<std::vector<float>>(frames, 0.0f));
  MidiEventBuffer* events = nullptr;
  if (slot->carries_events) {
    events_.push_back(std::make_unique<MidiEventBuffer>());
    events = events_.back().get();
  }
  signals_.push_back(std::make_unique<t_signal>(t_signal{buffers_.back()->data(), events}));
  slot->signal = signals_.back().get();
}

void BoundRecord::clearOutputs() {
  for (int n = 1; n <= record_->output_count; ++n)
    if (MidiEventBuffer* events = slot_events(record_->outputs[n - 1])) events->clear();
}
