// The base engine's answers: nothing held, silence out.
#include "script/synth/zub_dsp_interface.h"

// Gives the defaults an engine inherits for whatever it does not override: setting and resetting
// do nothing, reads give 0, and a block becomes two channels of zeros.
bool ZubDSPInterface::prepare(float) { return true; }

float ZubDSPInterface::getParameter(uint64_t) { return 0.0f; }

void ZubDSPInterface::setParameter(uint64_t, float) {}

float ZubDSPInterface::getStateFloat(uint64_t) { return 0.0f; }

void ZubDSPInterface::reset(float) {}

bool ZubDSPInterface::process(MidiEventBuffer*, MidiEventBuffer*, float**, float** outputs,
                              uint64_t frames, uint64_t, uint64_t, const HostTimeInfo*) {
  // A call with only one of the two buffers leaves that one as it was.
  if (!outputs || !outputs[0] || !outputs[1]) return false;
  for (uint64_t i = 0; i < frames; ++i) {
    outputs[0][i] = 0.0f;
    outputs[1][i] = 0.0f;
  }
  return false;
}

int ZubDSPInterface::specialRequest(int, void*, uint64_t*) { return 0; }
