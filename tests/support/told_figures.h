// The figures of sound in a reference note: where each stands, and the numbers a figure prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The numbers a text prints, in order ("-46 dB at step 0": -46 and 0; "20,286" is one number).
std::vector<double> told_numbers(const std::string& text);

// What a figure's text allows a measured value, given how precisely it is told: "A to B" and
// "1 or 2" are ranges, "within 10 cents" bounds a distance from 0, "under -105 dBFS" and "more
// than 95 dB" bound a level from above and from below, "none of" is 0; any other figure is its
// first number.
struct ToldSpan {
  double least, most;
};
ToldSpan told_span(const std::string& figure, double tolerance);

struct FigureSpan {
  size_t at, length;
};
// Each figure of sound a note prints: a level or gain in dB or dBFS, a pitch in cents or
// semitones, a ratio in times, a frequency, a time or a share (either alone or as a range
// "A to B"), or a count of keys ("7 to 10 of its 32 keys"). Not figures: a number that names a
// port or an id ("inputs 2 and 3 times"), and the conditions a figure is measured under, a
// sampling rate ("at 44.1 and 48 kHz") or a window ("from 0.05 to 0.35 s").
std::vector<FigureSpan> figures_of_sound(const std::string& note);

// Figures measured through the example instruments (their bow, their output), by the program
// that plays them; each is a phrase of its type's note.
struct PlayedFigure {
  const char* key;
  const char* phrase;
};
extern const PlayedFigure kPlayedFigures[];
extern const size_t kPlayedFigureCount;
