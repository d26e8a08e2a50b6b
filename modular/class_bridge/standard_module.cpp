// StandardModule: ports, flags, parameters and reports through the host record, and the block
// split at the edges of a gate input.
#include "modular/class_bridge/standard_module.h"

#include "modular/record_ports.h"
#include "modular/message_queue.h"
#include "modular/parameter.h"
#include "modular/wires.h"
#include "parameters/smoothing.h"

namespace {

// Gives a class module its ports, parameters and reports through the record it is paired with, and
// runs its audio. processBlock renders a block whole or, when splitInput names a connected buffer,
// cuts it where that gate crosses kSplitThreshold and renders the pieces in order. blockOffset
// ties this together: it shifts the sample buffers a module asks for to the current piece, while
// event buffers come back unshifted. The port getters answer null or false while hostRecord is
// unset.
float* advanced(float* buffer, int frames) { return buffer ? buffer + frames : nullptr; }

bool is_high(float sample) { return sample >= StandardModule::kSplitThreshold; }

}  // namespace

void StandardModule::reset() {
  for (int i = 0; i < rampCount; ++i) ramps[i]->jump();
}

float* StandardModule::inputBuffer(int n) const {
  return hostRecord ? advanced(module_input_buffer(hostRecord, n), blockOffset) : nullptr;
}

float* StandardModule::outputBuffer(int n) const {
  return hostRecord ? advanced(module_output_buffer(hostRecord, n), blockOffset) : nullptr;
}

MidiEventBuffer* StandardModule::inputEvents(int n) const {
  return hostRecord ? module_input_events(hostRecord, n) : nullptr;
}

MidiEventBuffer* StandardModule::outputEvents(int n) const {
  return hostRecord ? module_output_events(hostRecord, n) : nullptr;
}

bool StandardModule::isInputConnected(int n) const {
  return hostRecord && module_input_connected(hostRecord, n);
}

bool StandardModule::isOutputConnected(int n) const {
  return hostRecord && module_output_connected(hostRecord, n);
}

void StandardModule::setInputCarriesEvents(int n) { module_set_input_events(hostRecord, n); }

void StandardModule::setOutputCarriesEvents(int n) { module_set_output_events(hostRecord, n); }

void StandardModule::setAllPortsCarryEvents() {
  if (!hostRecord) return;
  // Ports count from 1, so both loops include the count itself.
  for (int n = 1; n <= hostRecord->input_count; ++n) setInputCarriesEvents(n);
  for (int n = 1; n <= hostRecord->output_count; ++n) setOutputCarriesEvents(n);
}

void StandardModule::enableSleepProcess(bool on) {
  if (!hostRecord) return;
  // Callback and flag change together: the callback brings the sleeping block in with normal
  // false, and render then looks at the flag to choose preProcess. The bridge's attach clears the
  // flag just before initialize, so initialize is the earliest place where this call lasts.
  hostRecord->process_asleep = on ? standard_module_process_asleep : nullptr;
  sleepProcessEnabled = on;
}

void StandardModule::setVersion(int version) {
  if (hostRecord) module_set_version(hostRecord, version);
}

void StandardModule::addParameter(Parameter* parameter, int flags) {
  if (!hostRecord || !parameter) return;
  module_add_parameter(hostRecord, parameter, flags);
  const unsigned count = static_cast<unsigned>(parameter->getSmoothedValueCount());
  for (unsigned i = 0; i < count; ++i) {
    if (SmoothRamp* ramp = parameter->getSmoothedValue(static_cast<int>(i))) {
      ramps.push_back(ramp);
      // Kept equal to the vector's size, because reset walks ramps by this count.
      rampCount = static_cast<int>(ramps.size());
    }
  }
}

void StandardModule::reportParameter(const Parameter* parameter) {
  // Text parameters are left out because the report carries a float.
  if (!hostRecord || !hostRecord->observer || !parameter || parameter->isText()) return;
  hostRecord->observer->writeFloat(hostRecord, parameter->getId(), parameter->getValue());
}

void StandardModule::reportValue(int index, float value) {
  if (!hostRecord || !hostRecord->observer) return;
  t_message message{};
  message.kind = kMessageMidiFloat;
  message.parameter_id = index;
  message.module_id = hostRecord->module_id;
  message.value.as_float = value;
  hostRecord->observer->write(message);
}

void StandardModule::processBlock(int frames, bool normal) {
  // A split block leaves the offset at its full length, so without this the next block would read
  // and write past its buffers.
  blockOffset = 0;
  const float* gate = splitInput ? module_input_buffer(hostRecord, splitInput) : nullptr;
  if (!gate) {
    render(frames, normal);
    return;
  }
  int lengths[kMaxSegments];
  const int segments = splitSegments(gate, frames, lengths);
  for (int i = 0; i < segments; ++i) {
    render(lengths[i], normal);
    blockOffset += lengths[i];
  }
}

void StandardModule::render(int frames, bool normal) {
  if (!normal && sleepProcessEnabled) preProcess(frames);
  else process(frames);
}

// Segment lengths into `lengths`; past the table's end the rest of the block stays in the last
// segment, so an oversized block with an edge at every frame cannot overrun it.
int StandardModule::splitSegments(const float* gate, int frames, int* lengths) const {
  int count = 0;
  int start = 0;
  for (int k = 1; k < frames; ++k) {
    // A cut falls on the first frame of the new level. Gate 0, 0, 1, 1, 0 gives lengths 2, 2, 1,
    // rendered at offsets 0, 2 and 4. The count test keeps one entry free for the closing segment.
    if (is_high(gate[k]) == is_high(gate[k - 1]) || count == kMaxSegments - 1) continue;
    lengths[count++] = k - start;
    start = k;
  }
  // A block of 0 frames still yields one segment of length 0, so render runs once.
  lengths[count++] = frames > start ? frames - start : 0;
  return count;
}
