// Chord definitions: intervals and names from the kind codes, inversions and the variants
// without fifth or third that the voicing tables add.
#include "modules/strumming/chord_definition.h"

#include <algorithm>

const char* const kRootNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};

namespace {

constexpr int kTriadCount = 7;
constexpr int kSeventhCount = 9;
constexpr int kAlterationCount = 11;
constexpr int kNone = -1;

// Third and fifth of each triad kind; the power chord has no third.
constexpr int kThird[kTriadCount] = {4, 3, kNone, 3, 4, 5, 2};
constexpr int kFifth[kTriadCount] = {7, 7, 7, 6, 8, 7, 7};

// Intervals each seventh kind adds, in order (the seventh of kind 1 depends on the triad).
constexpr int kSeventhIntervals[kSeventhCount][3] = {
    {kNone, kNone, kNone}, {10, kNone, kNone}, {11, kNone, kNone}, {10, 2, kNone},
    {11, 2, kNone},        {10, 2, 5},         {10, 2, 9},         {11, 2, 9},
    {2, kNone, kNone}};
constexpr int kDiminishedSeventh = 9;

// remove and add are intervals in semitones, kNone for nothing: b9 takes out 2 and puts in 1.
// Removing an interval the chord lacks changes nothing.
struct Alteration {
  int remove;
  int add;
  const char* name;
  bool digitCheck;  // a blank first when the name so far ends in a digit
};
constexpr Alteration kAlterations[kAlterationCount] = {
    {kNone, kNone, "", false}, {7, 6, "b5", false},   {7, 8, "#5", false},
    {kNone, 9, "6", true},     {2, 1, "b9", false},   {kNone, 2, "9", true},
    {2, 3, "#9", false},       {kNone, 5, "11", true}, {5, 6, "#11", false},
    {9, 8, "b13", false},      {kNone, 9, "13", true}};

struct SeventhName {
  const char* name;
  bool digitCheck;
};
constexpr SeventhName kSeventhNames[kSeventhCount] = {
    {"", false},    {"7", true},   {"Maj7", false}, {"9", true},     {"Maj9", false},
    {"11", true},   {"13", true},  {"Maj13", false}, {"add9", false}};

// The blank keeps two numbers apart: 7 followed by 11 becomes "7 11", while b5 is joined directly
// as "7b5".
void append(std::string& s, const char* text, bool digitCheck) {
  if (digitCheck && !s.empty() && s.back() >= '0' && s.back() <= '9') s += ' ';
  s += text;
}

}  // namespace

// Bit r - 1 stands for interval r within the octave, and the root has no bit: intervals 4 and 7
// give 8 + 64 = 72.
int IntervalList::mask() const {
  int m = 0;
  for (int a : values) {
    const int r = a % 12;
    if (r > 0) m |= 1 << (r - 1);
  }
  return m;
}

// Resets the object before the range check, so a refused call leaves a default definition, not the
// former one. The check must come before the builders, which index the tables without one.
bool ChordDefinition::define(int t, int s, int a1, int a2, bool fifth) {
  *this = ChordDefinition();
  if (t < 0 || t >= kTriadCount || s < 0 || s >= kSeventhCount || a1 < 0 ||
      a1 >= kAlterationCount || a2 < 0 || a2 >= kAlterationCount)
    return false;
  triad = t;
  seventh = s;
  alteration1 = a1;
  alteration2 = a2;
  hasFifth = fifth;
  buildIntervals();
  buildNames();
  return true;
}

void ChordDefinition::buildIntervals() {
  std::vector<int>& list = intervals.values;
  list.clear();
  if (kThird[triad] != kNone) list.push_back(kThird[triad]);
  // An altered fifth comes from the alteration alone. Its remove entry takes out only 7, so the 6
  // or 8 of a diminished or augmented triad would otherwise stay beside it.
  if (hasFifth && !hasAlteration(kFlatFifth) && !hasAlteration(kSharpFifth))
    list.push_back(kFifth[triad]);
  for (int interval : kSeventhIntervals[seventh]) {
    if (interval == kNone) break;
    const bool diminished = seventh == kSeventh && triad == kDiminished;
    list.push_back(diminished ? kDiminishedSeventh : interval);
  }
  for (int kind : {alteration1, alteration2}) {
    const Alteration& a = kAlterations[kind];
    if (a.remove != kNone) std::erase(list, a.remove);
    if (a.add != kNone) list.push_back(a.add);
  }
  // inversionOf takes the front as the next bass note, so the list must be in rising order.
  std::sort(list.begin(), list.end());
}

void ChordDefinition::buildNames() {
  std::string s;
  const char* sus = "";
  switch (triad) {
    case kMinor: s += "m"; break;
    case kDiminished: s += "dim"; break;
    case kAugmented: s += "aug"; break;
    case kSusFourth: sus = "sus4"; break;
    case kSusSecond: sus = "sus2"; break;
    case kNoThird:
      if (seventh == kNoSeventh && alteration1 == 0 && alteration2 == 0) s += "5";
      break;
    default: break;
  }
  // This also holds after dim, which ends in m: the names read "m add9" and "dim add9".
  if (seventh == kAddedNinth && !s.empty() && s.back() == 'm') s += ' ';
  append(s, kSeventhNames[seventh].name, kSeventhNames[seventh].digitCheck);
  s += sus;
  // Only the first alteration puts a lone flat fifth in parentheses.
  if (alteration1 == kFlatFifth && triad == kMajor && seventh == kNoSeventh)
    s += "(b5)";
  else
    append(s, kAlterations[alteration1].name, kAlterations[alteration1].digitCheck);
  append(s, kAlterations[alteration2].name, kAlterations[alteration2].digitCheck);
  for (int r = 0; r < 12; ++r) names[r] = kRootNames[r] + s;
}

// In root position this copies the whole list, so shapes added earlier by appendShape get in too;
// an inversion keeps the list inversionOf gave it.
void ChordDefinition::addShape(const GuitarChordShape& shape) {
  shapes.push_back(shape);
  if (inversion == 0) rootPositionShapes = shapes;
}

void ChordDefinition::appendShape(const GuitarChordShape& shape) { shapes.push_back(shape); }

// Each step makes the lowest interval the new bass: the others drop by k and the old bass goes to
// the end as 12 - k. Intervals 4, 7 become 3, 8 with bassOffset 4, then 5, 9 with 7. source should
// be in root position, since n is stored as the inversion and its shapes as rootPositionShapes.
ChordDefinition ChordDefinition::inversionOf(const ChordDefinition& source, int n) {
  ChordDefinition result = source;
  result.shapes.clear();
  std::vector<int>& list = result.intervals.values;
  for (int step = 0; step < n && !list.empty(); ++step) {
    const int k = list.front();
    list.erase(list.begin());
    for (int& a : list) a -= k;
    list.push_back(12 - k);
    result.bassOffset += k;
  }
  result.inversion = n;
  result.rootPositionShapes = source.shapes;
  return result;
}

// Gives a default definition when there is no fifth to drop or source is an inversion. define
// starts afresh, so shapes are not carried over.
ChordDefinition ChordDefinition::withoutFifth(const ChordDefinition& source) {
  ChordDefinition result;
  if (source.hasFifth && source.inversion == 0)
    result.define(source.triad, source.seventh, source.alteration1, source.alteration2, false);
  return result;
}

ChordDefinition ChordDefinition::withoutThird(const ChordDefinition& source) {
  ChordDefinition result;
  if (source.triad != kNoThird && source.inversion == 0)
    result.define(kNoThird, source.seventh, source.alteration1, source.alteration2,
                  source.hasFifth);
  return result;
}

// Answers 0 for a chord without fifth, which cannot be confused with the 6, 7 or 8 of a real one.
int ChordDefinition::fifthInterval() const {
  if (!hasFifth) return 0;
  if (triad == kDiminished || hasAlteration(kFlatFifth)) return 6;
  if (triad == kAugmented || hasAlteration(kSharpFifth)) return 8;
  return 7;
}
