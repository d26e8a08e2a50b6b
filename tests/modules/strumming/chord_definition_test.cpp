// Chord definitions: intervals, names for every root, inversions, variants, masks and shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/strumming/chord_definition.h"

namespace {

// These tests build chord definitions from numeric kinds and guitar shapes from fret lists, then
// compare the results with values worked out by hand. A definition holds its intervals in
// semitones above its lowest note, with one name per root and lists of shapes. Inversions and
// reduced variants are derived from a finished definition, so define must come first and shapes
// that an inversion should inherit must be added before it is made. Shapes are tested alone for
// string counts and for the neck position where a note falls on their root string.
struct NameCase {
  int triad, seventh, alteration1, alteration2;
  bool hasFifth;
  // Ascending and without the root itself. Repeats are kept: two flat fifths give {4, 6, 6, 10}.
  std::vector<int> intervals;
  const char* name;
};

// Names are not unique: {4, 7, 10} and {7, 10} are both C7, and a chord without third or fifth is
// still C5. The same flat fifth is written in brackets as the first alteration of a plain major
// triad but not as the second.
const NameCase kNameCases[] = {
    {0, 0, 0, 0, true, {4, 7}, "C"},
    {1, 0, 0, 0, true, {3, 7}, "Cm"},
    {2, 0, 0, 0, true, {7}, "C5"},
    {2, 0, 1, 0, true, {6}, "Cb5"},
    {0, 0, 1, 0, true, {4, 6}, "C(b5)"},
    {0, 0, 0, 1, true, {4, 6}, "Cb5"},
    {3, 1, 0, 0, true, {3, 6, 9}, "Cdim7"},
    {0, 1, 0, 0, true, {4, 7, 10}, "C7"},
    {1, 8, 0, 0, true, {2, 3, 7}, "Cm add9"},
    {0, 0, 3, 5, true, {2, 4, 7, 9}, "C6 9"},
    {0, 2, 10, 0, true, {4, 7, 9, 11}, "CMaj7 13"},
    {0, 1, 6, 9, true, {3, 4, 7, 8, 10}, "C7#9b13"},
    {1, 1, 1, 0, true, {3, 6, 10}, "Cm7b5"},
    {5, 3, 0, 0, true, {2, 5, 7, 10}, "C9sus4"},
    {2, 1, 0, 0, true, {7, 10}, "C7"},
    {2, 0, 0, 0, false, {}, "C5"},
    {0, 1, 1, 1, true, {4, 6, 6, 10}, "C7b5b5"},
    {5, 2, 1, 0, true, {5, 6, 11}, "CMaj7sus4b5"},
};

TEST(ChordDefinition, IntervalsAndNamesFromTheKinds) {
  for (const NameCase& c : kNameCases) {
    ChordDefinition d;
    ASSERT_TRUE(d.define(c.triad, c.seventh, c.alteration1, c.alteration2, c.hasFifth));
    EXPECT_EQ(d.intervals.values, c.intervals) << c.name;
    EXPECT_EQ(d.names[0], c.name);
    EXPECT_EQ(d.bassOffset, 0);
    EXPECT_EQ(d.inversion, 0);
  }
}

// Every combination of kinds: intervals ascending within the octave, a mask below 2048, and the
// same suffix behind each of the twelve root names.
TEST(ChordDefinition, EveryKindCombinationIsDefined) {
  int defined = 0;
  // The loops cover exactly the accepted kinds: 7, 9 and 11 are the first values refused for the
  // triad, the seventh and the alterations.
  for (int t = 0; t < 7; ++t)
    for (int s = 0; s < 9; ++s)
      for (int a1 = 0; a1 < 11; ++a1)
        for (int a2 = 0; a2 < 11; ++a2)
          for (bool fifth : {false, true}) {
            ChordDefinition d;
            ASSERT_TRUE(d.define(t, s, a1, a2, fifth));
            ++defined;
            const std::vector<int>& iv = d.intervals.values;
            // is_sorted allows equal neighbours, so repeated intervals pass.
            EXPECT_TRUE(std::is_sorted(iv.begin(), iv.end()));
            for (int a : iv) {
              EXPECT_GE(a, 1);
              EXPECT_LE(a, 11);
            }
            // Interval n sets bit n - 1, so 11 sets the highest bit, 1024, and all eleven together
            // give 2047.
            EXPECT_LT(d.mask(), 2048);
            // Cuts off the one-letter root C. An empty name would make substr throw, so this
            // relies on define having succeeded.
            const std::string suffix = d.names[0].substr(1);
            for (int r = 0; r < 12; ++r) EXPECT_EQ(d.names[r], kRootNames[r] + suffix);
          }
  EXPECT_EQ(defined, 7 * 9 * 11 * 11 * 2);
}

TEST(ChordDefinition, EveryRootGetsItsFlatName) {
  ChordDefinition d;
  d.define(0, 1, 0, 0, true);
  const char* expected[12] = {"C7",  "Db7", "D7",  "Eb7", "E7",  "F7",
                              "Gb7", "G7",  "Ab7", "A7",  "Bb7", "B7"};
  for (int r = 0; r < 12; ++r) EXPECT_EQ(d.names[r], expected[r]);
}

TEST(ChordDefinition, MasksSetOneBitPerIntervalClass) {
  const struct {
    std::vector<int> intervals;
    int mask;
  } cases[] = {
      {{}, 0},
      {{4, 7}, (1 << 3) | (1 << 6)},
      {{4, 6, 6, 10}, (1 << 3) | (1 << 5) | (1 << 9)},
      {{12, 0, -3, 14}, 1 << 1},  // octave, unison and negative values set nothing
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 2047},
  };
  for (const auto& c : cases) {
    IntervalList list{c.intervals};
    // Intervals are folded into the octave first: 14 becomes 2 and sets bit 1, while 12 becomes 0
    // and sets nothing. Repeats share a bit, so {4, 6, 6, 10} gives 8 + 32 + 512 = 552.
    EXPECT_EQ(list.mask(), c.mask);
  }
}

TEST(ChordDefinition, InversionsRotateTheIntervalsAndKeepTheNames) {
  ChordDefinition seventh;
  seventh.define(0, 1, 0, 0, true);
  GuitarChordShape shape;
  shape.set(5, -10, 0, 2, 0, 2, 0, false, 0);
  seventh.addShape(shape);
  const struct {
    int n;
    std::vector<int> intervals;
    int bassOffset;
  } cases[] = {{1, {3, 6, 8}, 4}, {2, {3, 5, 9}, 7}, {3, {2, 6, 9}, 10}};
  for (const auto& c : cases) {
    // The n-th interval becomes the bass, and the other notes are measured upwards from it. For
    // {4, 7, 10} and n = 1 the bass is 4, leaving 7 - 4 = 3, 10 - 4 = 6 and the root at 12 - 4 =
    // 8.
    const ChordDefinition inv = ChordDefinition::inversionOf(seventh, c.n);
    EXPECT_EQ(inv.intervals.values, c.intervals);
    EXPECT_EQ(inv.bassOffset, c.bassOffset);
    EXPECT_EQ(inv.inversion, c.n);
    // An inversion starts with no shapes of its own and keeps those of its source as the fallback.
    EXPECT_TRUE(inv.shapes.empty());
    EXPECT_EQ(inv.rootPositionShapes, seventh.shapes);
    EXPECT_EQ(inv.names, seventh.names);
  }
  ChordDefinition power;
  power.define(2, 0, 0, 0, true);
  const ChordDefinition fourth = ChordDefinition::inversionOf(power, 1);
  EXPECT_EQ(fourth.intervals.values, std::vector<int>{5});
  EXPECT_EQ(fourth.bassOffset, 7);
}

TEST(ChordDefinition, AddShapeKeepsTheFallbackInRootPositionOnly) {
  GuitarChordShape a, b;
  a.set(6, 0, 2, 2, 1, 0, 0, false, 0);
  b.set(5, -10, 0, 2, 2, 2, 0, false, 0);
  ChordDefinition root;
  root.define(0, 0, 0, 0, true);
  root.addShape(a);
  root.addShape(b);
  EXPECT_EQ(root.rootPositionShapes, root.shapes);
  ChordDefinition inv = ChordDefinition::inversionOf(root, 1);
  // On an inversion addShape fills only its own list; the two fallback shapes stay as they were
  // copied. In root position the same call fills both lists.
  inv.addShape(a);
  EXPECT_EQ(inv.shapes.size(), 1u);
  EXPECT_EQ(inv.rootPositionShapes.size(), 2u);
  ChordDefinition appended;
  appended.define(0, 0, 0, 0, true);
  // appendShape leaves the fallback list alone even in root position.
  appended.appendShape(a);
  EXPECT_TRUE(appended.rootPositionShapes.empty());
}

TEST(ChordDefinition, VariantsWithoutFifthOrThird) {
  ChordDefinition ninth;
  ninth.define(0, 3, 0, 0, true);
  const ChordDefinition noFifth = ChordDefinition::withoutFifth(ninth);
  EXPECT_EQ(noFifth.intervals.values, (std::vector<int>{2, 4, 10}));
  EXPECT_FALSE(noFifth.hasFifth);
  const ChordDefinition noThird = ChordDefinition::withoutThird(ninth);
  // The ninth chord is {2, 4, 7, 10}; dropping the third removes the 4. The name stays C9, so it
  // does not tell the two apart.
  EXPECT_EQ(noThird.intervals.values, (std::vector<int>{2, 7, 10}));
  EXPECT_EQ(noThird.triad, kNoThird);
  EXPECT_EQ(noThird.names[0], "C9");
  // Sources that do not qualify give an empty placeholder.
  EXPECT_TRUE(ChordDefinition::withoutFifth(noFifth).intervals.values.empty());
  EXPECT_TRUE(ChordDefinition::withoutThird(noThird).names[0].empty());
  // An inversion does not qualify as a source either, even though its chord has a third.
  const ChordDefinition inverted = ChordDefinition::inversionOf(ninth, 1);
  EXPECT_TRUE(ChordDefinition::withoutThird(inverted).names[0].empty());
}

TEST(ChordDefinition, FifthIntervalTestsFlatFifthFirst) {
  const struct {
    int triad, alteration1;
    bool hasFifth;
    int fifth;
  } cases[] = {{0, 0, true, 7}, {0, 0, false, 0}, {3, 0, true, 6}, {4, 0, true, 8},
               {0, 2, true, 8}, {0, 1, true, 6}, {4, 1, true, 6}};
  for (const auto& c : cases) {
    ChordDefinition d;
    d.define(c.triad, 0, c.alteration1, 0, c.hasFifth);
    // The last case has both an augmented triad, which alone gives 8, and a flat fifth, which
    // gives 6; the flat fifth wins. A chord without a fifth answers 0.
    EXPECT_EQ(d.fifthInterval(), c.fifth) << c.triad << " " << c.alteration1;
  }
}

TEST(ChordDefinition, KindsOutOfRangeAreRefused) {
  const int bad[][4] = {{7, 0, 0, 0}, {-1, 0, 0, 0}, {0, 9, 0, 0}, {0, 0, 11, 0}, {0, 0, 0, -2}};
  for (const auto& k : bad) {
    ChordDefinition d;
    EXPECT_FALSE(d.define(k[0], k[1], k[2], k[3], true));
    // A refused definition stays empty, so its mask is 0 and its names are blank.
    EXPECT_TRUE(d.intervals.values.empty());
    EXPECT_EQ(d.mask(), 0);
    EXPECT_TRUE(d.names[0].empty());
  }
}

TEST(GuitarChordShape, CountsAndLowestString) {
  GuitarChordShape none;
  none.set(6, -10, -10, -10, -10, -10, -10, false, 0);
  EXPECT_EQ(none.playedStringCount(), 0);
  // With no string played the answer is still 1, the same as for a shape played on string 1 alone;
  // only the count tells them apart.
  EXPECT_EQ(none.lowestPlayedString(), 1);
  GuitarChordShape c;
  // Frets are given from string 6 down to string 1, and -10 marks a string that is not played.
  c.set(5, -10, 3, 2, 0, 1, 0, true, 0);  // x 3 2 0 1 0
  EXPECT_EQ(c.playedStringCount(), 5);
  EXPECT_EQ(c.lowestPlayedString(), 5);
  EXPECT_EQ(c.fret(5), 3);
  EXPECT_EQ(c.fret(1), 0);
  EXPECT_EQ(c.frets[0], 0);
}

TEST(GuitarChordShape, PositionForPlacesTheRootString) {
  const struct {
    int rootString;
    int note;
    int position;
  } cases[] = {{5, 60, 3}, {6, 60, 8}, {4, 60, 10}, {5, 48, 3}, {6, 40, 0}, {1, 65, 1}};
  for (const auto& c : cases) {
    GuitarChordShape s;
    s.set(c.rootString, 0, 0, 0, 0, 0, 0, false, 0);
    // The position is the distance from the open root string to the note, folded into one octave.
    // String 5 is note 45, so note 60 lies 15 frets up and lands at 3; string 6 is note 40, so 20
    // becomes 8.
    EXPECT_EQ(s.positionFor(c.note), c.position) << c.rootString << " " << c.note;
  }
  GuitarChordShape openC;
  openC.set(5, -10, 3, 2, 0, 1, 0, true, 0);
  // This shape, set with true, stays at position 0 for C in every octave tested, where its root
  // string alone would give 3.
  for (int note : {36, 48, 60, 72, 84}) EXPECT_EQ(openC.positionFor(note), 0);
}

TEST(GuitarChordShape, RootStringOutsideTheNeckIsRefused) {
  GuitarChordShape s;
  EXPECT_FALSE(s.set(7, 1, 1, 1, 1, 1, 1, false, 0));
  EXPECT_FALSE(s.set(0, 1, 1, 1, 1, 1, 1, false, 0));
  // A refused set leaves the default root string, 6, in place.
  EXPECT_EQ(s.rootString, 6);
  EXPECT_EQ(s.playedStringCount(), 6);  // seven zero frets: every string at fret 0
  s.rootString = 42;  // written directly: placement falls back to the low E string
  EXPECT_EQ(s.positionFor(60), 8);
}

}  // namespace
