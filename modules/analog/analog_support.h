// What several families of the control and effect modules share beyond the core's record
// helpers: creation texts with numbers between the head and the name, the level below which a
// signal is silence, the control-rate countdown, the sine oscillators' fine tuning and a bounded
// state reader (the rule that keeps a get-then-set from moving a setting is the core's).
#pragma once

#include <string>

#include "modular/message_echo.h"
#include "modular/module_factory.h"

// Levels below this (-400 dB) are silence: a follower or a segment goes on from 0 instead of
// decaying into denormals.
constexpr float kSilence = 1e-20f;

// "%f %d", up to `count` numbers, then the instance name. A field the text leaves out keeps the
// value passed in; a word that is not a number is the name. False for a missing head or a number
// that is not finite.
bool parse_creation_fields(const char* text, CreationHead& head, float* fields, int count);

// A control-rate countdown: true on the frames that run an update (it then reloads with
// `reload`, so updates come every reload + 1 frames), otherwise one frame nearer.
inline bool control_due(int& countdown, int reload) {
  if (countdown > 0) {
    --countdown;
    return false;
  }
  countdown = reload;
  return true;
}

// The sine oscillators' fine tuning: about +-3 semitones on a 1.3 power law around MIDI 64;
// and the step it answers.
float power_fine_of_midi(float v);
int midi_of_power_fine(float fine);

// A state-text number held to -limit..limit; false (value untouched) when it is not finite.
bool state_number_within(const std::string& word, float limit, float& value);
