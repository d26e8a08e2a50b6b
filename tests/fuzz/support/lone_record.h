// A record outside any graph with a signal of its own on every slot (a buffer, and an event
// buffer where the slot carries events), for harnesses that read each output apart.
#pragma once

#include <memory>
#include <vector>

#include "modular/midi_events.h"
#include "modular/module_record.h"
#include "modular/wires.h"

class LoneRecord {
public:
  // Takes the record (freed with module_free).
  explicit LoneRecord(ModuleRecord* record);
  ~LoneRecord();
  LoneRecord(const LoneRecord&) = delete;
  LoneRecord& operator=(const LoneRecord&) = delete;

  ModuleRecord* record() const { return record_; }
  MidiEventBuffer& inputEvents(int n) const { return *slot_events(record_->inputs[n - 1]); }
  MidiEventBuffer& outputEvents(int n) const { return *slot_events(record_->outputs[n - 1]); }
  void process(int frames) { record_->process(record_, frames); }
  void clearOutputs();

private:
  ModuleRecord* record_;
  std::vector<std::vector<float>> buffers_;
  std::vector<std::unique_ptr<MidiEventBuffer>> events_;
  std::vector<t_signal> signals_;
};
