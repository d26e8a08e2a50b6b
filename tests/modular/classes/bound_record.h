// Gives a lone record the signals a bound graph would: one buffer per slot and an event buffer
// for every slot marked as carrying events, so class modules can be driven without a synth.
#pragma once

#include <memory>
#include <vector>

#include "modular/midi_events.h"
#include "modular/wires.h"

class BoundRecord {
public:
  // Takes the record (freed with module_free); buffers hold `frames` samples.
  explicit BoundRecord(ModuleRecord* record, int frames = 1024);
  ~BoundRecord();
  BoundRecord(const BoundRecord&) = delete;
  BoundRecord& operator=(const BoundRecord&) = delete;

  ModuleRecord* record() const { return record_; }
  float* input(int n) const { return slot_buffer(record_->inputs[n - 1]); }
  float* output(int n) const { return slot_buffer(record_->outputs[n - 1]); }
  MidiEventBuffer& inputEvents(int n) const { return *slot_events(record_->inputs[n - 1]); }
  MidiEventBuffer& outputEvents(int n) const { return *slot_events(record_->outputs[n - 1]); }
  void process(int frames) { record_->process(record_, frames); }
  // Empties every output's events, as the pool does between blocks.
  void clearOutputs();

private:
  void bind(t_slot* slot, int frames);

  ModuleRecord* record_;
  std::vector<std::unique_ptr<std::vector<float>>> buffers_;
  std::vector<std::unique_ptr<MidiEventBuffer>> events_;
  std::vector<std::unique_ptr<t_signal>> signals_;
};
