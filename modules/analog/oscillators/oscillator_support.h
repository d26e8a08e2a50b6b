// What the oscillators share: the VCOs' fine-tuning law, and the tempo LFOs' tempo, internal
// clock and whole-number state reader.
#pragma once

#include <string>

// The oscillators' fine tuning: MIDI 64 is 0, the ends +-0.25 octave on a square law; and the
// step a fine tuning answers (64.5 - 64 sqrt(-4 fine) below 0).
float fine_of_midi(float v);
int midi_of_fine(float fine);

// The VCOs' pulse width of a MIDI value: (v + 10) / 274, from 0.036 to 0.5 at 127.
inline float pulse_width_of_midi(float v) { return (v + 10.0f) * 0.003649635f; }

// The tempo LFOs' tempo from its whole and tenths settings, held to 1 .. 1000 so the internal
// clock always runs.
float held_clock_tempo(int coarse, int fine);

// One frame of the tempo LFOs' internal clock: a frame counter that flips the square's level
// each time it passes the half period.
inline void internal_clock_frame(float& counter, float half_period, float& level) {
  counter += 1;
  if (counter > half_period) {
    counter -= half_period;
    level = level > 0.5f ? 0.0f : 1.0f;
  }
}

// 2 / 32767: a draw of the 15-bit source times this spans 0 .. 2.
constexpr float kRandomToTwo = 6.103702e-05f;

// A state text's whole number, truncated; the value untouched when the text holds no finite one.
void state_read_whole(const std::string& word, int& value);
