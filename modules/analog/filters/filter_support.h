// What the fixed and the voltage-controlled filters share: the creation texts' defaults, the MIDI
// maps of their cutoff and resonance knobs and the answers they give back, and the coefficient
// refresh period.
#pragma once

#include <string>

// The cutoff (Hz) and resonance of a creation text that gives none.
constexpr float kFilterDefaultFrequency = 500.0f;
constexpr float kFilterDefaultResonance = 1.0f;

// Coefficients are refreshed on every 12th frame: control_due with this reload.
constexpr int kFilterRefreshReload = 11;

// 16 Hz .. 16384 Hz over the MIDI range, and back (unrounded).
float pair_cutoff_of_midi(float m);
float pair_midi_of_cutoff(float hz);
// The damping target of a resonance knob (0.9901 at 0, 0.0001 at 127), and back.
float damping_of_midi(float m);
float midi_of_damping(float d);
// The damping a creation text's resonance gives (0.9703 at 1).
float damping_of_resonance(float r);

// An answer on the MIDI scale, held to 0..127, rounded to the nearest step or truncated.
int midi_rounded(double v);
int midi_truncated(double v);

// A frequency from a state text, held where the designs stay finite; false (untouched) when the
// word is no finite number.
// Far above any audio rate; a frequency beyond it only stands for "as high as it goes".
constexpr float kHighestStateFrequency = 1e7f;
bool state_frequency(const std::string& word, float& hz);
