// The MIDI input base: request 0 copies the synth's block events; each process call takes them
// with their frames counted from its own start.
#include "modular/class_bridge/midi_in_module.h"

#include "modular/midi_state.h"

bool MidiInModule::request(int code, va_list* args) {
  if (code != kCapabilityMidiIn) return false;
  const t_midi_state* state = va_arg(*args, t_midi_state*);
  rememberedFrames_ = -1;
  events_.clear();
  if (state)
    for (uint64_t i = 0; i < state->block_events.size(); ++i) events_.append(state->block_events.at(i));
  return true;
}

MidiEventBuffer& MidiInModule::takeInputEvents(int frames) {
  if (rememberedFrames_ > 0) events_.advance(static_cast<uint32_t>(rememberedFrames_));
  rememberedFrames_ = frames;
  return events_;
}
