// One chord kind in one inversion, independent of its root: the intervals above the bass, the
// bass's distance above the root, the display names for the twelve roots and the guitar shapes
// that voice it. Intervals and names follow from four kind codes and a fifth flag.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "modules/strumming/guitar_chord_shape.h"

// Semitones above the bass, ascending after a definition is built; duplicates are kept.
class IntervalList {
public:
  // Bit k-1 for every interval whose truncating remainder mod 12 is k (1-11); below 2048.
  int mask() const;

  std::vector<int> values;
};

enum TriadKind { kMajor, kMinor, kNoThird, kDiminished, kAugmented, kSusFourth, kSusSecond };
enum SeventhKind {
  kNoSeventh, kSeventh, kMajorSeventh, kNinth, kMajorNinth, kEleventh, kThirteenth,
  kMajorThirteenth, kAddedNinth
};
enum AlterationKind {
  kNoAlteration, kFlatFifth, kSharpFifth, kSixth, kFlatNinth, kAddNinth, kSharpNinth,
  kAddEleventh, kSharpEleventh, kFlatThirteenth, kAddThirteenth
};

// Root names, flats only, by pitch class.
extern const char* const kRootNames[12];

class ChordDefinition {
public:
  // Sets the kinds, root position and the derived intervals and names. Kinds outside their
  // ranges are refused (false): the definition becomes an empty placeholder.
  bool define(int triad, int seventh, int alteration1, int alteration2, bool hasFifth);
  // Appends the shape; in root position the fallback list follows the shape list.
  void addShape(const GuitarChordShape& shape);
  void appendShape(const GuitarChordShape& shape);

  // The n-th inversion (n >= 1): intervals rotated, its own shapes empty, the source's shapes
  // as fallback.
  static ChordDefinition inversionOf(const ChordDefinition& source, int n);
  // Root-position variants without fifth or without third; a placeholder when the source does
  // not qualify.
  static ChordDefinition withoutFifth(const ChordDefinition& source);
  static ChordDefinition withoutThird(const ChordDefinition& source);

  // The fifth's interval above the root: 0 without fifth, else 6, 8 or 7.
  int fifthInterval() const;
  int mask() const { return intervals.mask(); }
  bool hasAlteration(int kind) const { return alteration1 == kind || alteration2 == kind; }

  int bassOffset = 0;
  int inversion = 0;
  int triad = 0;
  int seventh = 0;
  int alteration1 = 0;
  int alteration2 = 0;
  bool hasFifth = false;
  IntervalList intervals;
  std::vector<GuitarChordShape> shapes;
  std::vector<GuitarChordShape> rootPositionShapes;
  std::array<std::string, 12> names;

private:
  void buildIntervals();
  void buildNames();
};
