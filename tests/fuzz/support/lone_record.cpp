// A lone record with signals of its own.
#include "tests/fuzz/support/lone_record.h"

#include <cstdlib>

#include "modular/module_tree.h"

// Slots are numbered inputs first, then outputs: with two inputs, index 2 is the first output.
// Buffers and signals get their full size before the loop because slots and ports keep pointers
// into them, so neither vector may be resized afterwards.
LoneRecord::LoneRecord(ModuleRecord* record) : record_(record) {
  const int count = record->input_count + record->output_count;
  buffers_.assign(count, std::vector<float>(kMaxBlockFrames, 0.0f));
  signals_.resize(count);
  // Two pointers per slot, the odd ones left null; the extra one keeps the allocation non-empty
  // for a record without slots.
  record->ports = static_cast<float**>(std::calloc(2 * count + 1, sizeof(float*)));
  for (int i = 0; i < count; ++i) {
    t_slot* slot = i < record->input_count ? record->inputs[i]
                                           : record->outputs[i - record->input_count];
    if (slot->carries_events) events_.push_back(std::make_unique<MidiEventBuffer>());
    signals_[i] = {buffers_[i].data(), slot->carries_events ? events_.back().get() : nullptr};
    slot->signal = &signals_[i];
    record->ports[2 * i] = buffers_[i].data();
  }
}

LoneRecord::~LoneRecord() { module_free(record_); }

void LoneRecord::clearOutputs() {
  for (int n = 1; n <= record_->output_count; ++n)
    if (MidiEventBuffer* events = slot_events(record_->outputs[n - 1])) events->clear();
}
