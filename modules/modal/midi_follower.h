// The MIDI channel a modal module follows for its sustain pedal: the state the engine hands it by
// special request 0 before each block, and the channel record (16 is the omni record) it reads.
#pragma once

#include <cstdarg>

#include "modular/midi_state.h"

struct t_midi_follower {
  t_midi_state* state = nullptr;
  int channel = kMidiOmniRecord;
};

// Stores the state of a code 0 request and follows its channel; answers 1, or 0 for other codes.
int midi_follower_request(t_midi_follower& follower, int code, va_list arguments);
// The answer to supports-request code 0: the channel + 1; 0 for other codes.
int midi_follower_supports(const t_midi_follower& follower, int code);
// Whether the followed channel's sustain pedal is down; up without a state or a channel record.
bool midi_follower_damper_on(const t_midi_follower& follower);
