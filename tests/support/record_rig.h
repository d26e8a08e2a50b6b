// Drives one module record offline: owns its port buffers (the engine's 1024 frames each),
// lets a test fill inputs and read outputs, renders N frames in blocks, and records what the
// record reports to its observer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "modular/message_queue.h"
#include "modular/module_record.h"

// Keeps every message a record reports.
class RecordingWriter : public ZubGuiQueueWriter {
public:
  std::vector<t_message> messages;
  void write(const t_message& message) override;
  // The last reported value of an id (as an int for kind 1), or fallback when none.
  int lastInt(int parameterId, int fallback = -1) const;
};

class RecordRig {
public:
  // Takes ownership of the record (freed with the engine's module_free).
  explicit RecordRig(ModuleRecord* record);
  ~RecordRig();
  RecordRig(const RecordRig&) = delete;
  RecordRig& operator=(const RecordRig&) = delete;

  ModuleRecord* record() const { return record_; }
  float* input(int number);
  float* output(int number);
  // Wires an input to another record's output buffer (as the engine's shared signal would).
  void connect(int input, float* buffer);
  void observe(RecordingWriter* writer) { record_->observer = writer; }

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
  int send(int kind, int parameterId, int intValue, float floatValue);

  ModuleRecord* record_;
  std::vector<std::vector<float>> buffers_;
  std::vector<std::vector<float>> tracks_;
};
