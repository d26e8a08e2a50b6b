// MidiInModule: the base of class modules that take the synth's MIDI input. It keeps its own
// copy of the block's events, refilled by request 0 and moved on by the frames of each process
// call between two requests.
#pragma once

#include <cstdarg>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"

class MidiInModule : public StandardModule {
public:
  bool handlesRequest(int code) override { return code == kCapabilityMidiIn; }
  bool request(int code, va_list* args) override;

protected:
  MidiEventBuffer& takeInputEvents(int frames);

private:
  MidiEventBuffer events_;
  int rememberedFrames_ = -1;
};
