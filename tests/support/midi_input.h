// MIDI input for tests that play records or graphs: events timed in frames, split into the
// engine calls that carry them and written into a fresh block of the MIDI state.
#pragma once

#include <vector>

#include "modular/midi_state.h"

struct MidiInput {
  unsigned time;  // frames from the start of the call (or of the whole performance)
  int status, data1, data2;
};

inline MidiInput note_on(unsigned time, int note, int velocity = 100) {
  return {time, 0x90, note, velocity};
}
inline MidiInput note_off(unsigned time, int note) { return {time, 0x80, note, 0}; }
inline MidiInput wheel(unsigned time, int value) {
  return {time, 0xE0, value & 0x7F, value >> 7};
}

// The events of the call that starts at `start` and runs `frames` frames, timed from its start.
std::vector<MidiInput> events_of_call(const std::vector<MidiInput>& events, unsigned start,
                                      int frames);
// Clears the state's block and adds the events to it, as the host's MIDI input does per call.
void fill_midi_block(t_midi_state* state, const std::vector<MidiInput>& events);
