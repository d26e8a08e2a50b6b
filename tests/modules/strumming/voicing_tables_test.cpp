// The three voicing tables as built: counts, masks, names re-derived from the listings, and the
// movable table's completion (variants, inversions, borrowed shapes).
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "modules/strumming/chord_voicing_table.h"

namespace {

// SetUpTestSuite fills the three static tables once, before the first test, and the tests share
// them. They compare addresses of definitions inside these objects and must only read them,
// because a change made in one test would reach the next.
struct Tables : ::testing::Test {
  static void SetUpTestSuite() {
    buildMovableTable(movable);
    buildOpenTable(open);
    buildDropTable(drop);
  }
  // Entry n (1 = first) of a table, in list order.
  static const ChordDefinition& entry(const ChordVoicingTable& table, int n) {
    auto it = table.definitions.begin();
    std::advance(it, n - 1);
    return *it;
  }
  static int mask_of(std::vector<int> intervals) { return IntervalList{intervals}.mask(); }

  static ChordVoicingTable movable, open, drop;
};
ChordVoicingTable Tables::movable, Tables::open, Tables::drop;

// Shows that the mask index and the definitions match one to one: each definition is found under
// its own mask, the masks are all distinct, each filled slot points into this table's own list,
// and there are as many filled slots as definitions.
void expect_consistent_index(const ChordVoicingTable& table, std::size_t size) {
  EXPECT_EQ(table.size(), size);
  std::set<int> masks;
  std::set<const ChordDefinition*> members;
  for (const ChordDefinition& d : table.definitions) {
    masks.insert(d.mask());
    members.insert(&d);
    // Comparing addresses rather than contents means that a pointer into a copy fails, and so does
    // one of two definitions that share a mask.
    EXPECT_EQ(table.lookup(d.mask()), &d);
  }
  EXPECT_EQ(masks.size(), size);
  std::size_t indexed = 0;
  for (const ChordDefinition* d : table.byMask) {
    if (!d) continue;
    ++indexed;
    EXPECT_TRUE(members.count(d));
  }
  EXPECT_EQ(indexed, size);
  // No chord has mask 0, and -1 and maskCount are out-of-range keys, so lookup has to answer null
  // for them instead of reading a slot.
  EXPECT_EQ(table.lookup(0), nullptr);
  EXPECT_EQ(table.lookup(-1), nullptr);
  EXPECT_EQ(table.lookup(ChordVoicingTable::maskCount), nullptr);
}

TEST_F(Tables, CountsAndMaskIndex) {
  // 394 is the 140 written entries, 38 variants without fifth or third (141-178) and 216
  // inversions (179-394). The open and drop tables gain nothing beyond their listings, so their
  // sizes equal the entry counts.
  expect_consistent_index(movable, 394);
  expect_consistent_index(open, 26);
  expect_consistent_index(drop, 40);
  EXPECT_EQ(kMovableListing.entryCount, 140u);
  EXPECT_EQ(kOpenListing.entryCount, 26u);
  EXPECT_EQ(kDropListing.entryCount, 40u);
}

// Every written entry's kinds give the name of its chord column, and the table holds the entry
// with that name for every root.
TEST_F(Tables, NamesFollowFromTheListedKinds) {
  const struct {
    const VoicingListing& listing;
    const ChordVoicingTable& table;
    // False for the drop table, whose definitions carry "-" as the name for all twelve roots.
    bool named;
  } cases[] = {{kMovableListing, movable, true}, {kOpenListing, open, true},
               {kDropListing, drop, false}};
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.listing.entryCount; ++i) {
      const VoicingListingEntry& e = c.listing.entries[i];
      ChordDefinition d;
      ASSERT_TRUE(d.define(e.triad, e.seventh, e.alteration1, e.alteration2, e.hasFifth));
      EXPECT_EQ(d.names[0], e.name) << "entry " << i + 1;
      const ChordDefinition& built = entry(c.table, static_cast<int>(i) + 1);
      for (int r = 0; r < 12; ++r)
        EXPECT_EQ(built.names[r], c.named ? d.names[r] : std::string("-")) << e.name << " " << r;
    }
  }
}

TEST_F(Tables, ListingShapesAreWhatTheTablesHold) {
  // Every shape row appears, in order, in its entry's shapes; key-bound exactly in the open table.
  const struct {
    const VoicingListing& listing;
    const ChordVoicingTable& table;
    bool keyBound;
  } cases[] = {{kMovableListing, movable, false}, {kOpenListing, open, true},
               {kDropListing, drop, false}};
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.listing.entryCount; ++i) {
      const VoicingListingEntry& e = c.listing.entries[i];
      const ChordDefinition& built = entry(c.table, static_cast<int>(i) + 1);
      for (int s = 0; s < e.shapeCount && s < static_cast<int>(built.shapes.size()); ++s) {
        const VoicingShapeRow& row = c.listing.shapes[e.firstShape + s];
        const GuitarChordShape& shape = built.shapes[s];
        // A row is written from string 6 to string 1, so frets[0] is compared with fret(6) and
        // frets[5] with fret(1).
        for (int k = 0; k < 6; ++k) EXPECT_EQ(shape.fret(6 - k), row.frets[k]);
        EXPECT_EQ(shape.rootString, row.rootString);
        EXPECT_EQ(shape.keyBound, c.keyBound);
        EXPECT_EQ(shape.key, c.keyBound ? row.key : 0);
      }
    }
  }
  // One written movable row and one open row sound another chord and are left out.
  EXPECT_EQ(kMovableListing.shapeCount, 291u);
  EXPECT_EQ(kOpenListing.shapeCount, 133u);
  EXPECT_EQ(kDropListing.shapeCount, 106u);
}

TEST_F(Tables, MovableVariantsWithoutFifthOrThird) {
  // Entries 141-178: (source entry, without fifth?) as step A appends them.
  const struct {
    int source;
    bool fifth;
  } appended[] = {{25, true},   {28, false},  {29, false},  {39, false},  {48, true},
                  {49, true},   {64, true},   {68, true},   {77, false},  {78, false},
                  {79, false},  {80, false},  {91, false},  {92, false},  {93, false},
                  {94, false},  {97, false},  {98, false},  {99, false},  {101, false},
                  {102, false}, {104, false}, {105, false}, {120, false}, {121, false},
                  {122, false}, {123, false}, {124, false}, {125, false}, {126, false},
                  {129, false}, {130, false}, {131, false}, {132, false}, {133, false},
                  {134, false}, {135, false}, {140, true}};
  // The count fixes the numbering: the last variant is 141 + 37 = 178, so the inversions start at
  // 179. Another variant would shift the later entry numbers used in these tests.
  ASSERT_EQ(std::size(appended), 38u);
  for (std::size_t i = 0; i < std::size(appended); ++i) {
    const ChordDefinition& source = entry(movable, appended[i].source);
    const ChordDefinition expected = appended[i].fifth ? ChordDefinition::withoutFifth(source)
                                                       : ChordDefinition::withoutThird(source);
    const ChordDefinition& got = entry(movable, 141 + static_cast<int>(i));
    EXPECT_EQ(got.intervals.values, expected.intervals.values) << 141 + i;
    EXPECT_EQ(got.triad, expected.triad);
    EXPECT_EQ(got.hasFifth, expected.hasFifth);
    EXPECT_EQ(got.inversion, 0);
    EXPECT_EQ(got.names, expected.names);
  }
}

TEST_F(Tables, MovableInversionsByCount) {
  int perInversion[6] = {};
  for (int n = 179; n <= 394; ++n) {
    const ChordDefinition& d = entry(movable, n);
    ASSERT_GE(d.inversion, 1);
    ASSERT_LE(d.inversion, 5);
    ++perInversion[d.inversion];
    // An inversion carries the names of its root-position chord.
    ChordDefinition root;
    root.define(d.triad, d.seventh, d.alteration1, d.alteration2, d.hasFifth);
    EXPECT_EQ(d.names, root.names) << n;
  }
  EXPECT_EQ(perInversion[1], 54);
  EXPECT_EQ(perInversion[2], 58);
  EXPECT_EQ(perInversion[3], 55);
  EXPECT_EQ(perInversion[4], 37);
  EXPECT_EQ(perInversion[5], 12);
  // Every root-position chord with two or more intervals has each inversion whose interval set
  // no other chord holds.
  for (const ChordDefinition& d : movable.definitions) {
    // A chord with k intervals has k + 1 notes and so k inversions: {4, 7} has two. A lone
    // interval, as in the power chord {7}, is skipped.
    if (d.inversion != 0 || d.intervals.values.size() < 2) continue;
    // The mask may belong to another chord instead, which is why only a non-null result is asked
    // for: the third inversion of {4, 7, 9} has the intervals {3, 7, 10}, those of a minor seventh
    // chord.
    for (int n = 1; n <= static_cast<int>(d.intervals.values.size()); ++n)
      EXPECT_NE(movable.lookup(ChordDefinition::inversionOf(d, n).mask()), nullptr);
  }
}

TEST_F(Tables, MovableShapesBorrowedFromTheChordWithoutFifth) {
  // Each pair is (target, source), numbered from 1. The source matches the target with its fifth
  // dropped: 177, C7#9#11 without third, has 3, 6, 7 and 10, and dropping 7 leaves 3, 6 and 10,
  // the Cm7b5 of entry 50.
  const std::vector<std::pair<int, int>> borrowed = {
      {78, 28},   {97, 38},   {98, 39},   {118, 119}, {120, 77},  {125, 126},
      {130, 103}, {131, 102}, {132, 104}, {133, 105}, {134, 99},  {135, 100},
      {177, 50},  {271, 124}, {286, 77},  {306, 100}, {320, 105}, {329, 104},
      {371, 92},  {378, 117}, {383, 39},  {391, 46}};
  std::set<int> targets;
  int inversions = 0;
  for (const auto& [target, source] : borrowed) {
    targets.insert(target);
    const ChordDefinition& t = entry(movable, target);
    EXPECT_EQ(t.shapes, entry(movable, source).shapes) << target << " from " << source;
    if (t.inversion == 0)
      EXPECT_EQ(t.rootPositionShapes, t.shapes) << target;
    else
      ++inversions;
  }
  EXPECT_EQ(inversions, 9);
  // No other definition gained shapes after the listing.
  for (int n = 1; n <= 394; ++n) {
    if (targets.count(n)) continue;
    // Entries above 140 come from no listing row, so unless they borrow they must have no shapes
    // at all.
    const std::size_t written = n <= 140 ? kMovableListing.entries[n - 1].shapeCount : 0;
    EXPECT_EQ(entry(movable, n).shapes.size(), written) << n;
  }
  // The first inversion of the major ninth sharp eleven chord and the sharp-nine sharp-eleven
  // chord without third.
  const ChordDefinition& major9Sharp11 = entry(movable, 271);
  EXPECT_EQ(major9Sharp11.names[0], "CMaj9#11");
  EXPECT_EQ(major9Sharp11.inversion, 1);
  // Inversions count chord tones upward within the octave, so the first one of this chord stands
  // on the ninth, D on root C, and not on the third.
  EXPECT_EQ(major9Sharp11.bassOffset, 2);
  EXPECT_EQ(entry(movable, 124).names[0], "C13");
  EXPECT_FALSE(entry(movable, 124).hasFifth);
  EXPECT_EQ(entry(movable, 177).names[0], "C7#9#11");
  EXPECT_EQ(entry(movable, 177).triad, kNoThird);
  EXPECT_EQ(entry(movable, 50).names[0], "Cm7b5");
}

// The written rows that would not sound their chord: the added-ninth third inversion placed by
// its D string, the ninth sharp five and the open D added-ninth rows left out.
TEST_F(Tables, MendedRowsSoundTheirChord) {
  const ChordDefinition& add9Third = entry(movable, 26);
  ASSERT_EQ(add9Third.shapes.size(), 3u);
  const GuitarChordShape& s = add9Third.shapes[1];
  EXPECT_EQ(s.rootString, 4);
  // On C: bass G (the third inversion), then C, E and D.
  const int k = s.positionFor(60);
  // Standard tuning as MIDI note numbers, indexed by string from 1 (high E, 64) to 6 (low E, 40);
  // slot 0 is filler. A string sounds its fret plus the position k plus its open note, and modulo
  // 12 gives the pitch class.
  const int openNote[7] = {0, 64, 59, 55, 50, 45, 40};
  std::set<int> classes;
  for (int string = 1; string <= 6; ++string)
    if (s.played(string)) classes.insert((s.fret(string) + k + openNote[string]) % 12);
  EXPECT_EQ(classes, (std::set<int>{0, 2, 4, 7}));
  EXPECT_EQ((s.fret(5) + k + openNote[5]) % 12, 7);
  EXPECT_EQ(entry(movable, 105).shapes.size(), 1u);
  EXPECT_EQ(entry(open, 21).shapes.size(), 2u);
}

TEST_F(Tables, LookupsOfCommonChords) {
  const int power = mask_of({7});
  EXPECT_EQ(open.lookup(power), nullptr);
  EXPECT_EQ(drop.lookup(power), nullptr);
  // Being found and being playable are separate: the power chord has a definition but no shapes,
  // so a non-null lookup does not promise a shape.
  ASSERT_NE(movable.lookup(power), nullptr);
  EXPECT_EQ(movable.lookup(power), &entry(movable, 1));
  EXPECT_TRUE(movable.lookup(power)->shapes.empty());

  const int major = mask_of({4, 7});
  ASSERT_NE(movable.lookup(major), nullptr);
  EXPECT_EQ(movable.lookup(major)->shapes.size(), 5u);
  ASSERT_NE(open.lookup(major), nullptr);
  EXPECT_EQ(open.lookup(major)->shapes.size(), 8u);
  for (const GuitarChordShape& s : open.lookup(major)->shapes) EXPECT_TRUE(s.keyBound);
  EXPECT_EQ(drop.lookup(major), nullptr);

  const int sixth = mask_of({4, 7, 9});
  EXPECT_EQ(movable.lookup(sixth), &entry(movable, 30));
  EXPECT_EQ(open.lookup(sixth), &entry(open, 9));
  EXPECT_EQ(drop.lookup(sixth), &entry(drop, 6));
  EXPECT_EQ(movable.lookup(sixth)->names[0], "C6");

  // Entries without shapes are still found by their masks.
  for (int n : {1, 5, 9}) {
    const ChordDefinition& d = entry(movable, n);
    EXPECT_EQ(movable.lookup(d.mask()), &d);
    EXPECT_TRUE(d.shapes.empty());
  }
  // This inversion stands four semitones above the root and keeps three shapes of its own; the
  // root-position shapes of entry 2 are held beside them, not mixed in.
  const ChordDefinition& firstInversion = entry(movable, 3);
  EXPECT_EQ(firstInversion.bassOffset, 4);
  EXPECT_EQ(firstInversion.shapes.size(), 3u);
  EXPECT_EQ(firstInversion.rootPositionShapes, entry(movable, 2).shapes);
}

TEST_F(Tables, OpenShapesByKey) {
  const ChordDefinition& major = entry(open, 1);
  // A multiset, because keys repeat: 4 and 5 have two shapes each, and the eight keys account for
  // the eight major shapes.
  std::multiset<int> keys;
  for (const GuitarChordShape& s : major.shapes) keys.insert(s.key);
  EXPECT_EQ(keys, (std::multiset<int>{0, 2, 4, 4, 5, 5, 7, 9}));
  EXPECT_EQ(entry(open, 2).shapes.size(), 6u);
  EXPECT_EQ(entry(open, 2).rootPositionShapes, major.shapes);

  std::set<int> withB;
  int gb = 0, bb = 0, n = 0;
  for (const ChordDefinition& d : open.definitions) {
    ++n;
    for (const GuitarChordShape& s : d.shapes) {
      if (s.key == 11) withB.insert(n);
      gb += s.key == 6;
      bb += s.key == 10;
    }
  }
  EXPECT_EQ(withB, (std::set<int>{10, 11, 13, 14, 15, 16, 23}));
  EXPECT_EQ(gb, 1);
  EXPECT_EQ(bb, 1);
}

TEST_F(Tables, DropEntriesAreNamelessRootPositionFourNoteVoicings) {
  int three = 0, two = 0, none = 0;
  for (const ChordDefinition& d : drop.definitions) {
    EXPECT_EQ(d.inversion, 0);
    EXPECT_EQ(d.bassOffset, 0);
    EXPECT_EQ(d.rootPositionShapes, d.shapes);
    for (const GuitarChordShape& s : d.shapes) {
      EXPECT_EQ(s.playedStringCount(), 4);
      // Frets are relative to the root's fret here, so the root string reads 0, and in root
      // position it is also the lowest string played.
      EXPECT_EQ(s.fret(s.rootString), 0);
      EXPECT_EQ(s.lowestPlayedString(), s.rootString);
    }
    three += d.shapes.size() == 3;
    two += d.shapes.size() == 2;
    none += d.shapes.empty();
  }
  // 28 + 11 + 1 covers all 40 entries, so none has exactly one shape, and 28 * 3 + 11 * 2 gives
  // the 106 shape rows of the listing.
  EXPECT_EQ(three, 28);
  EXPECT_EQ(two, 11);
  EXPECT_EQ(none, 1);
  EXPECT_TRUE(entry(drop, 29).shapes.empty());
  // Four rotations of one seventh chord: restarting {4, 7, 10} from its 4 gives 3, 6 and 8. Each
  // is an entry of its own with inversion 0, its lowest note taken as the root.
  const std::vector<int> seventh[4] = {{4, 7, 10}, {3, 6, 8}, {3, 5, 9}, {2, 6, 9}};
  for (int n = 1; n <= 4; ++n) EXPECT_EQ(entry(drop, n).intervals.values, seventh[n - 1]);
}

}  // namespace
