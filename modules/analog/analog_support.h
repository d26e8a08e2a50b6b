// What the control-module records share beyond the core's record helpers: creation texts with
// numbers between the head and the name and the level below which a signal is silence (the rule
// that keeps a get-then-set from moving a setting is the core's).
#pragma once

#include <iosfwd>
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

// An envelope's straight segment: value steps towards target, remaining steps to go.
struct LinearSegment {
  float value;
  float target;
  float step;
  int remaining;
};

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

// The oscillators' fine tuning: MIDI 64 is 0, the ends +-0.25 octave on a square law; and the
// step a fine tuning answers (64.5 - 64 sqrt(-4 fine) below 0).
float fine_of_midi(float v);
int midi_of_fine(float fine);

// The sine oscillators' fine tuning: about +-3 semitones on a 1.3 power law around MIDI 64;
// and the step it answers.
float power_fine_of_midi(float v);
int midi_of_power_fine(float fine);

// T seconds at the rate: the unrounded frame count of an envelope segment, 0 for none (or not a
// number), held where single precision still steps an approach.
float segment_frames(float seconds, float rate);

// A state-text number held to -limit..limit; false (value untouched) when it is not finite.
bool state_number_within(const std::string& word, float limit, float& value);

// One frame of the tempo LFOs' internal clock: a frame counter that flips the square's level
// each time it passes the half period.
inline void internal_clock_frame(float& counter, float half_period, float& level) {
  counter += 1;
  if (counter > half_period) {
    counter -= half_period;
    level = level > 0.5f ? 0.0f : 1.0f;
  }
}

// A state text's whole number, truncated; the value untouched when the text holds no finite one.
void state_read_whole(const std::string& word, int& value);
