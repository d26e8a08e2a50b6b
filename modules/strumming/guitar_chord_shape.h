// One fingering of a chord on a six-string guitar in standard tuning: a fret per string (or the
// mark of a string not played), the string that carries the root and, for an open-position
// shape, the one key it is written for.
#pragma once

#include <array>

// Strings are numbered 1 (high E) to 6 (low E); the frets vector keeps element 0 unused so that
// a string's number is its index.
class GuitarChordShape {
public:
  static constexpr int notPlayed = -10;
  static constexpr int stringCount = 6;

  // Open-string pitch classes of strings 1-6 (index 0 unused).
  static int openPitchClass(int string);

  // Frets given from string 6 to string 1, as guitarists write a shape. A root string outside
  // 1-6 is refused (false) and leaves the shape as it was.
  bool set(int rootString, int fret6, int fret5, int fret4, int fret3, int fret2, int fret1,
           bool keyBound, int key);

  int playedStringCount() const;
  // The highest string number that is played; 1 when none is.
  int lowestPlayedString() const;
  // The fret offset that makes the root string sound the note's pitch class (truncating
  // remainders, so a high root-string fret can make it negative).
  int positionFor(int note) const;

  int fret(int string) const { return frets[string]; }
  bool played(int string) const { return frets[string] != notPlayed; }

  std::array<int, 7> frets{};
  int rootString = 6;
  bool keyBound = false;
  int key = 0;
};

bool operator==(const GuitarChordShape& a, const GuitarChordShape& b);
