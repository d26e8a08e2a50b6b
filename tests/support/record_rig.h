// Drives one module record offline: gives each slot its own signal (a buffer of the engine's 1024
// frames, and an event buffer where the slot carries events) and the port table, renders in
// blocks, sends and reads parameters, and keeps what the record reports to its observer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/midi_events.h"
#include "modular/module_record.h"
#include "modular/wires.h"
#include "tests/support/render.h"

// Keeps every report; kind 3 texts are copied and freed as a receiver must.
class RecordingWriter : public ZubGuiQueueWriter {
public:
  struct Report {
    int kind;
    int moduleId;
    int parameterId;
    float number;
    std::string text;
  };
  void write(const t_message& message) override;
  // The last integer reported for an id, or fallback when none.
  int lastInt(int parameterId, int fallback = -1) const;
  std::vector<Report> reports;
};

class RecordRig {
public:
  // Takes ownership of the record (freed with the engine's module_free).
  explicit RecordRig(ModuleRecord* record, int frames = kRenderBlock);
  ~RecordRig();
  RecordRig(const RecordRig&) = delete;
  RecordRig& operator=(const RecordRig&) = delete;

  ModuleRecord* record() const { return record_; }
  float* input(int number) const { return signals_[number - 1].buffer; }
  float* output(int number) const { return signals_[record_->input_count + number - 1].buffer; }
  // The event buffers of slots that carry events.
  MidiEventBuffer& inputEvents(int number) const;
  MidiEventBuffer& outputEvents(int number) const;
  // Wires an input to another record's output buffer (as the engine's shared signal would).
  void connect(int input, float* buffer);
  void observe(ZubGuiQueueWriter* writer) { record_->observer = writer; }

  void process(int frames) { record_->process(record_, frames); }
  // Empties every output's events, as the pool does between blocks.
  void clearOutputs();
  // Renders frames in blocks: before each block, fill(offset, frames) sets the inputs; each
  // output is appended to its own track.
  void render(int frames, int blockSize, const std::function<void(int, int)>& fill);
  const std::vector<float>& track(int output) const { return tracks_[output - 1]; }
  void clearTracks();

  int setInt(int parameterId, int value);
  int setFloat(int parameterId, float value);
  int setPhysical(int parameterId, float value);
  // Sends a kind 4 message that hands its text over; answers the message as the record left it.
  t_parameter_message sendOwnedText(int parameterId, const std::string& text);
  t_parameter_message get(int parameterId, int* result = nullptr);
  // Sends every listed parameter's reported value straight back (a get-then-set round trip).
  void echoEveryParameter();
  std::string saveState();
  // Loads a block body (the text after its "{"); answers the load callback's result.
  int loadState(const std::string& body);

private:
  void bind(t_slot* slot, int index);
  int send(int kind, int parameterId, int intValue, float floatValue);

  ModuleRecord* record_;
  std::vector<std::vector<float>> buffers_;
  std::vector<std::unique_ptr<MidiEventBuffer>> events_;
  std::vector<t_signal> signals_;
  std::vector<std::vector<float>> tracks_;
};
