// Guitar chord shapes: fret bookkeeping and placement on the neck by the root string.
#include "modules/strumming/guitar_chord_shape.h"

namespace {
// E B G D A E, strings 1-6.
constexpr int kOpenPitchClass[7] = {0, 4, 11, 7, 2, 9, 4};
}  // namespace

int GuitarChordShape::openPitchClass(int string) {
  return string >= 1 && string <= stringCount ? kOpenPitchClass[string] : 0;
}

bool GuitarChordShape::set(int root, int fret6, int fret5, int fret4, int fret3, int fret2,
                           int fret1, bool bound, int keyClass) {
  if (root < 1 || root > stringCount) return false;
  frets = {0, fret1, fret2, fret3, fret4, fret5, fret6};
  rootString = root;
  keyBound = bound;
  key = keyClass;
  return true;
}

int GuitarChordShape::playedStringCount() const {
  int count = 0;
  for (int s = 1; s <= stringCount; ++s) count += played(s) ? 1 : 0;
  return count;
}

int GuitarChordShape::lowestPlayedString() const {
  for (int s = stringCount; s >= 1; --s)
    if (played(s)) return s;
  return 1;
}

int GuitarChordShape::positionFor(int note) const {
  // A root string written outside 1-6 places the shape by the low E string.
  const int root = rootString >= 1 && rootString <= stringCount ? rootString : stringCount;
  return (note % 12 - openPitchClass(root) - frets[root] + 12) % 12;
}

bool operator==(const GuitarChordShape& a, const GuitarChordShape& b) {
  return a.frets == b.frets && a.rootString == b.rootString && a.keyBound == b.keyBound &&
         (!a.keyBound || a.key == b.key);
}
