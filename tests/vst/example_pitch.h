// The pitch of the example instrument's notes, judged from their spectrum.
#pragma once

#include <vector>

// The strongest peak near the note's fundamental lies on it (within 5 cents) and stands out.
void expect_example_pitch(const std::vector<float>& signal, double rate, int note);
