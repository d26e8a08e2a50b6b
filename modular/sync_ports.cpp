// Sync input ports and the transport link.
#include "modular/sync_ports.h"

#include <cstring>

CSyncInputPort::CSyncInputPort()
    : current{false, 120.0f, 0.0}, next{false, 120.0f, 0.0} {}

// Takes over what the last call predicted, then predicts again: at 120 beats per minute and 44100
// Hz a beat is 22050 samples, so 441 frames add 0.02 beats.
void CSyncInputPort::advance(int frames, float samplingRate) {
  current.running = next.running;
  current.tempo = next.tempo;
  current.position = next.position;
  next.position = next.positionAfter(frames, samplingRate);
}

void ZubSyncInputPort::advance(int frames, float samplingRate) {
  if (!source) {
    CSyncInputPort::advance(frames, samplingRate);
    return;
  }
  current.tempo = static_cast<float>(source->tempo);
  current.running = source->playing;
  // A stopped host's position is ignored; the prediction of the previous block carries on.
  current.position = source->playing ? source->position : next.position;
  next = current;
  next.position = next.positionAfter(frames, samplingRate);
}

ModuleRecord* as_transport(ModuleRecord* record) {
  if (!record || !record->type_key || std::strcmp(record->type_key, "transport") != 0)
    return nullptr;
  return record;
}

float get_sync_tempo(ModuleRecord* transport) {
  if (!transport) return 120.0f;
  // Valid only for a record as_transport accepted: the head is the struct's first member.
  return reinterpret_cast<const t_transport_head*>(transport)->tempo;
}
