// Sync input ports and the transport link.
#include "modular/sync_ports.h"

CSyncInputPort::CSyncInputPort()
    : current{false, 120.0f, 0.0}, next{false, 120.0f, 0.0} {}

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
  current.position = source->playing ? source->position : next.position;
  next = current;
  next.position = next.positionAfter(frames, samplingRate);
}
