// The pitch of the example instrument's notes, judged from their spectrum.
#pragma once

#include <vector>

// The strongest peak near the note's fundamental lies on it (within 5 cents) and stands out.
void expect_example_pitch(const std::vector<float>& signal, double rate, int note);

// Cents from `frequency` of a sound's lowest strong partial (within 24 dB of its strongest): about
// 0 for a note in its register, -1200 for one an octave below, -1902 for one a twelfth below,
// whose upper partials fall on the key's frequency too.
double register_cents(const std::vector<float>& signal, double rate, double frequency);
