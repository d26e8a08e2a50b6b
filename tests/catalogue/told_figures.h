// Figures of sound the module reference's notes print, each found in its note by the phrase it
// stands in and measured as the type plays: a note cannot drift from the sound it describes.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class CTypeRepository;
class RecordRig;
struct ModuleRecord;

// What a graph script can add: the catalogue and the builder's own types.
const CTypeRepository& script_repository();
// A type as the synth makes it, from its default creation text at a rate.
ModuleRecord* made(const char* key, int rate = 44100);
// The type's default creation text with one field, by its constant's name, set to a value.
std::string creation_text_with(const char* type, const char* field, double value);
// A steady tone (0 Hz: a constant) of an amplitude into the first `inputs` inputs for a second
// at 44.1 kHz: the level each of the first `outputs` outputs gives it, in dB against the
// input's, over the last half, once glides and filters have settled.
std::vector<double> tone_gain_db(RecordRig& rig, double hz, double amplitude, int inputs = 1,
                                 int outputs = 1);
// How long, in ms at `rate`, each output that moves takes to arrive after the parameter `id` is
// set to MIDI step `step` between two blocks of 1024, its inputs held by `held(offset, count)`.
std::vector<double> glide_ms(RecordRig& rig, int rate, int id, int step,
                             const std::function<void(int, int)>& held);

// A figure a type's note prints. `phrase` is the note's own words around it, so the row finds
// the figure where it stands; `figure` is the figure's text within the phrase ("+12 dB",
// "25 to 40 dB", "7 to 10 of its 32 keys"). Every value `measure` gives must lie in what the
// figure allows (`told_span`: its number, range or bound) within `tolerance`.
struct ToldFigure {
  const char* key;
  const char* phrase;
  const char* figure;
  double tolerance;
  std::vector<double> (*measure)();
};

// Rows register themselves from the files that measure them, one table a family of types.
struct ToldFigures {
  ToldFigures(std::initializer_list<ToldFigure> rows);
};
const std::vector<ToldFigure>& told_figures();
