// The instruments in examples/ and how a musician plays each, for the tests that play them
// through the plug-in: one row an instrument, so a new example is one more row.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace example_instruments {

struct Instrument {
  const char *folder;   // under examples/, or a whole path
  int lowest, highest;  // the notes it plays, MIDI numbers
  // Its level over a held note: a struck or plucked note's peak, a bowed or
  // blown one's RMS while it sounds.
  bool sustains;
  // Its Decay control, which shows the time a note at middle C takes to fall by
  // 60 dB, and that control's range in seconds (none: -1).
  int decay = -1;
  double shortest = 0, longest = 0;
  // What a host calls that control: where the decay changes with the pitch, it
  // names its note.
  const char *decayName = "";
  // Its keys name chords (a single key its chord, whose root is the pitch heard),
  // and keys 72 (down) and 74 (up) strum the chord held.
  bool strumKeys = false;
  // The wheel bends by two tempered semitones; otherwise it bends the lips (the
  // horn), by as much as the note lets them.
  bool temperedWheel = true;
};

void PrintTo(const Instrument &instrument, std::ostream *out);

// The examples, and the maker's own instrument where KESTREL_INSTRUMENT names one: "FOLDER
// LOWEST HIGHEST sustained|struck" (a folder of its own anywhere, the notes it plays, and
// whether it sustains), tested as "mine".
extern const std::vector<Instrument> kInstruments;
// Why KESTREL_INSTRUMENT's value was not taken; empty when it was, or is not set.
extern const std::string kInstrumentVariableError;

// The rates hosts commonly run the instruments at.
extern const std::vector<double> kHostRates;

std::string folder_of(const Instrument &instrument);
// The name its tests run under: its folder's, or "mine" for the maker's own.
std::string test_name_of(const Instrument &instrument);

// The equal-tempered pitch of a note, A4 at 440 Hz.
double frequency_of(int note);

}  // namespace example_instruments
