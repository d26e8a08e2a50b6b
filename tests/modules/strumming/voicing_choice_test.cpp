// The voicing choice: strings for notes, modes and fret positions, shape picking and
// acceptance, and the custom shapes (single note, hammer-on, power chord, drop and greedy
// voicings), with any held set giving a defined voicing.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "modules/strumming/chord_voicing_choice.h"
#include "tests/support/allocation_counter.h"

namespace {

using strings::kOpenNote;

struct Voicing : ::testing::Test {
  static void SetUpTestSuite() { tables = new VoicingTables(); }
  static void TearDownTestSuite() { delete tables; }

  void hold(std::initializer_list<int> notes, int velocity = 100) {
    for (int n : notes) velocities[n] = static_cast<uint8_t>(velocity);
  }
  VoicingInputs inputs(int mode) {
    VoicingInputs in;
    in.heldVelocity = velocities;
    in.stringNote = stringNote;
    in.chordMode = mode;
    in.rootPosition = rootPosition;
    in.keyswitchVelocity = keyswitches;
    return in;
  }
  VoicingChoice choose(int mode) { return ChordVoicer(*tables, inputs(mode)).choose(); }

  // The notes the chosen voicing sounds, string index 0 (high E) first, -1 for silence.
  static std::vector<int> sounding(const VoicingChoice& c) {
    std::vector<int> notes(6, -1);
    const GuitarChordShape* shape = c.shape();
    if (!shape) return notes;
    for (int i = 0; i < 6; ++i)
      if (shape->played(i + 1)) notes[i] = shape->fret(i + 1) + kOpenNote[i] + c.offset;
    return notes;
  }
  static int lowest_sounding(const VoicingChoice& c) {
    const std::vector<int> notes = sounding(c);
    for (int i = 5; i >= 0; --i)
      if (notes[i] >= 0) return notes[i];
    return -1;
  }
  // Every string the voicing plays sounds one of the held pitch classes.
  void expect_held_pitch_classes(const VoicingChoice& c, const std::string& what = "") const {
    const std::set<int> held = held_pitch_classes();
    for (int n : sounding(c)) {
      if (n >= 0) {
        EXPECT_TRUE(held.count(n % 12)) << what << " note " << n;
      }
    }
  }
  std::set<int> held_pitch_classes() const {
    std::set<int> pcs;
    for (int n = 40; n < 128; ++n)
      if (velocities[n]) pcs.insert(n % 12);
    return pcs;
  }

  static VoicingTables* tables;
  uint8_t velocities[128] = {};
  std::array<int, 6> stringNote{-1, -1, -1, -1, -1, -1};
  int rootPosition = 0;
  uint8_t keyswitches[strings::kKeyswitchCount] = {};
};
VoicingTables* Voicing::tables = nullptr;

TEST_F(Voicing, KeyswitchesOverrideModeAndFretPosition) {
  const struct {
    int held;  // keyswitch held, -1 none
    int mode;
  } cases[] = {{-1, kOpenRoot}, {0, kMovableLowest}, {1, kOpenLowest}, {2, kDropLowest}};
  for (const auto& c : cases) {
    std::fill(std::begin(keyswitches), std::end(keyswitches), 0);
    if (c.held >= 0) keyswitches[c.held] = 90;
    EXPECT_EQ(ChordVoicer(*tables, inputs(kOpenRoot)).effectiveMode(), c.mode);
  }
  keyswitches[0] = keyswitches[1] = 1;
  EXPECT_EQ(ChordVoicer(*tables, inputs(kPowerchord)).effectiveMode(), kMovableLowest);
  std::fill(std::begin(keyswitches), std::end(keyswitches), 0);
  EXPECT_EQ(ChordVoicer(*tables, inputs(17)).effectiveMode(), kMovableRoot);
  EXPECT_EQ(ChordVoicer(*tables, inputs(-3)).effectiveMode(), kMovableRoot);

  const struct {
    int velocity, rootPosition, position;
  } frets[] = {{0, 0, 1}, {0, 4, 5}, {10, 0, 1}, {35, 0, 3}, {89, 0, 8},
               {9, 2, 3}, {90, 2, 3}, {0, 40, 8}, {0, -5, 1}};
  for (const auto& f : frets) {
    keyswitches[strings::kKeyswitchFretPosition] = static_cast<uint8_t>(f.velocity);
    rootPosition = f.rootPosition;
    EXPECT_EQ(ChordVoicer(*tables, inputs(kMovableRoot)).fretPosition(), f.position)
        << f.velocity << " " << f.rootPosition;
  }
}

TEST_F(Voicing, StringForNote) {
  const struct {
    int note, rootPosition, mode, string;
  } cases[] = {{60, 0, kMovableRoot, 1}, {60, 1, kMovableRoot, 2}, {60, 1, kOpenRoot, 1},
               {41, 2, kMovableRoot, 5}, {64, 0, kOpenLowest, 0},  {40, 0, kOpenRoot, 5},
               {127, 7, kMovableRoot, 0}};
  for (const auto& c : cases) {
    rootPosition = c.rootPosition;
    EXPECT_EQ(ChordVoicer(*tables, inputs(c.mode)).stringForNote(c.note), c.string) << c.note;
  }
}

TEST_F(Voicing, FirstInversionInMovableRootIsReRooted) {
  hold({52, 55, 60});
  const VoicingChoice c = choose(kMovableRoot);
  EXPECT_EQ(std::vector<int>(c.set.notes, c.set.notes + c.set.count),
            (std::vector<int>{48, 52, 55}));
  ASSERT_NE(c.definition, nullptr);
  EXPECT_EQ(c.definition->inversion, 0);
  EXPECT_EQ(c.definition->names[0], "C");
  ASSERT_NE(c.tableShape, nullptr);
  EXPECT_TRUE(c.matched);
  const int bass = lowest_sounding(c);
  EXPECT_TRUE((bass >= 37 && bass <= 48) || bass <= 51) << bass;
  expect_held_pitch_classes(c);
}

TEST_F(Voicing, FirstInversionInMovableLowestKeepsItsBass) {
  hold({52, 55, 60});
  const VoicingChoice c = choose(kMovableLowest);
  EXPECT_EQ(c.set.notes[0], 52);
  ASSERT_NE(c.definition, nullptr);
  EXPECT_EQ(c.definition->bassOffset, 4);
  if (c.tableShape) {
    EXPECT_EQ(lowest_sounding(c), 52);
  }
  EXPECT_TRUE(c.tableShape || c.custom);
}

TEST_F(Voicing, PowerchordModeMakesRootFifthAndOctave) {
  hold({48, 51, 55, 58});
  const VoicingChoice c = choose(kPowerchord);
  EXPECT_EQ(std::vector<int>(c.set.notes, c.set.notes + c.set.count),
            (std::vector<int>{48, 55, 60}));
  EXPECT_EQ(c.set.mask, 64);
  ASSERT_TRUE(c.custom);
  EXPECT_TRUE(c.matched);
  EXPECT_EQ(sounding(c), (std::vector<int>{-1, -1, 60, 55, 48, -1}));
}

TEST_F(Voicing, OpenModeTakesTheKeyBoundShape) {
  hold({48, 52, 55});  // C major, root position
  const VoicingChoice c = choose(kOpenRoot);
  ASSERT_NE(c.tableShape, nullptr);
  EXPECT_TRUE(c.tableShape->keyBound);
  EXPECT_EQ(c.tableShape->key, 0);
  EXPECT_EQ(c.offset, 0);
  EXPECT_EQ(sounding(c), (std::vector<int>{64, 60, 55, 52, 48, -1}));  // x 3 2 0 1 0
}

TEST_F(Voicing, OpenTableFindsOnlyShapesOfTheKey) {
  const ChordVoicer voicer(*tables, inputs(kOpenRoot));
  hold({46, 50, 53});  // B flat major: the open major entry has no shape in that key
  EXPECT_EQ(voicer.findDefinition(PlayedNoteSet::fromHeld(velocities), tables->open), nullptr);
  EXPECT_NE(voicer.findDefinition(PlayedNoteSet::fromHeld(velocities), tables->movable),
            nullptr);
}

TEST_F(Voicing, DropModeAcceptsOnlyTheExactBass) {
  hold({48, 52, 55, 58});  // C7 with C lowest
  const VoicingChoice c = choose(kDropLowest);
  ASSERT_NE(c.tableShape, nullptr);
  EXPECT_EQ(lowest_sounding(c), 48);
  EXPECT_EQ(c.tableShape->playedStringCount(), 4);
  expect_held_pitch_classes(c);
}

TEST_F(Voicing, EqualBassKeepsTheEarlierShape) {
  ChordDefinition major;
  major.define(0, 0, 0, 0, true);
  GuitarChordShape first, second;
  first.set(5, -10, 0, 2, 2, 2, 0, false, 0);
  second.set(5, -10, 0, -1, -3, -2, -3, false, 0);
  major.addShape(first);
  major.addShape(second);
  hold({48, 52, 55});
  int offset = -1;
  const GuitarChordShape* shape = ChordVoicer(*tables, inputs(kMovableRoot))
                                      .pickShape(PlayedNoteSet::fromHeld(velocities), major,
                                                 false, offset);
  ASSERT_EQ(shape, &major.rootPositionShapes[0]);
  EXPECT_EQ(ChordVoicer::bassNote(*shape, offset), 48);
}

// Placing a major chord's A shape (x 0 2 2 2 0, root on string 5) and E shape (0 2 2 1 0 0,
// root on string 6): the highest bass not above the played one, fretted strings at fret 1 or
// more and the root string at the fret position outside the open modes, else the lowest bass
// above; a bass an octave or more below moves up an octave.
TEST_F(Voicing, PickShapePlacesOnTheNeck) {
  ChordDefinition major;
  major.define(0, 0, 0, 0, true);
  GuitarChordShape aShape, eShape;
  aShape.set(5, -10, 0, 2, 2, 2, 0, false, 0);
  eShape.set(6, 0, 2, 2, 1, 0, 0, false, 0);
  major.addShape(aShape);
  major.addShape(eShape);
  const struct {
    int mode, rootPosition, lowest;
    int shape;  // 0 the A shape, 1 the E shape
    int offset;
  } cases[] = {
      {kMovableRoot, 0, 45, 1, 5},   // A2: the open A string is no fret, the E shape at five
      {kOpenRoot, 0, 45, 0, 0},      // open strings allowed: the A shape open
      {kMovableRoot, 0, 57, 0, 12},  // A3 on the twelfth fret
      {kMovableRoot, 0, 69, 0, 24},  // A4: the A3 bass moves up an octave
      {kMovableRoot, 0, 48, 0, 3},   // C3 at the third fret
      {kMovableRoot, 4, 48, 1, 8},   // fifth position: the E shape at the eighth fret
      {kMovableRoot, 0, 40, 1, 0},   // nothing fretted reaches E2: the lowest bass above, open
  };
  for (const auto& c : cases) {
    rootPosition = c.rootPosition;
    std::fill(std::begin(velocities), std::end(velocities), 0);
    PlayedNoteSet set;
    set.notes[0] = static_cast<uint8_t>(c.lowest);
    set.count = 1;
    int offset = -100;
    const GuitarChordShape* shape =
        ChordVoicer(*tables, inputs(c.mode)).pickShape(set, major, false, offset);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(shape, &major.rootPositionShapes[c.shape]) << c.lowest;
    EXPECT_EQ(offset, c.offset) << c.lowest << " position " << c.rootPosition;
  }
}

TEST_F(Voicing, SingleNoteGoesOnItsString) {
  hold({60});
  const VoicingChoice c = choose(kMovableRoot);
  ASSERT_TRUE(c.custom);
  EXPECT_TRUE(c.matched);
  EXPECT_EQ(sounding(c), (std::vector<int>{-1, 60, -1, -1, -1, -1}));
  EXPECT_EQ(c.customShape.rootString, 2);
}

TEST_F(Voicing, AddedNoteNearTheSoundingOneIsAHammerOn) {
  hold({55}, 70);
  hold({57}, 90);
  stringNote[2] = 55;
  const VoicingChoice c = choose(kMovableRoot);
  ASSERT_TRUE(c.custom);
  EXPECT_TRUE(c.matched);
  ASSERT_TRUE(c.hammerOn);
  EXPECT_EQ(c.hammer.string, 2);
  EXPECT_EQ(c.hammer.velocity, 90);
  EXPECT_EQ(c.hammer.previousNote, 55);
  EXPECT_EQ(c.hammer.pullVelocity, 90);
  EXPECT_EQ(c.customShape.fret(3), 2);
  EXPECT_EQ(sounding(c), (std::vector<int>{-1, -1, 57, -1, -1, -1}));
  EXPECT_FALSE(c.pluckPending);
}

TEST_F(Voicing, AddedFourthGoesOnTheNextStringUpAndIsPlucked) {
  hold({50, 55});
  stringNote[3] = 50;  // D string open
  VoicingChoice c = choose(kMovableLowest);
  if (!c.custom) GTEST_SKIP() << "a table voices the fourth";
  EXPECT_EQ(sounding(c), (std::vector<int>{-1, -1, 55, 50, -1, -1}));
  EXPECT_EQ(c.overrideString, 2);
  EXPECT_TRUE(c.pluckPending);
  EXPECT_EQ(c.pluckController, strings::kPluckString + 2);
  EXPECT_EQ(c.pluckVelocity, 100);
  VoicingInputs pending = inputs(kMovableLowest);
  pending.commandPending = true;
  c = ChordVoicer(*tables, pending).choose();
  EXPECT_FALSE(c.pluckPending);
  EXPECT_EQ(c.overrideString, 2);
}

// A second note against one sounding string: up or down a string for a fourth or fifth, else
// on the string that suits the note, plucked.
TEST_F(Voicing, SecondNoteAgainstOneSoundingString) {
  const struct {
    int string, sounding, added;
    std::vector<int> notes;
    int rootString;
  } cases[] = {
      {3, 50, 55, {-1, -1, 55, 50, -1, -1}, 4},  // fifth above: up one string
      {1, 62, 56, {-1, 62, 56, -1, -1, -1}, 3},  // tritone below: down one string
      {2, 55, 50, {-1, -1, 55, -1, 50, -1}, 5},  // fourth below, D string open: on the A string
      {2, 55, 48, {-1, -1, 55, -1, 48, -1}, 5},
  };
  for (const auto& c : cases) {
    std::fill(std::begin(velocities), std::end(velocities), 0);
    stringNote = {-1, -1, -1, -1, -1, -1};
    stringNote[c.string] = c.sounding;
    hold({c.sounding});
    hold({c.added}, 80);
    const VoicingChoice v = choose(kMovableRoot);
    ASSERT_TRUE(v.custom) << c.added;
    EXPECT_TRUE(v.matched);
    EXPECT_FALSE(v.hammerOn);
    EXPECT_EQ(sounding(v), c.notes) << c.added;
    EXPECT_EQ(v.customShape.rootString, c.rootString) << c.added;
    int added = 0;
    while (sounding(v)[added] != c.added) ++added;
    EXPECT_EQ(v.overrideString, added);
    EXPECT_TRUE(v.pluckPending);
    EXPECT_EQ(v.pluckController, strings::kPluckString + added);
    EXPECT_EQ(v.pluckVelocity, 80);
  }
}

// Fourths and fifths with or without octaves are power chords on the string that suits the
// root; in Powerchord mode every chord is.
TEST_F(Voicing, PowerVoicingsPlayTheHeldNotes) {
  const struct {
    std::initializer_list<int> held;
    std::vector<int> notes;
  } cases[] = {
      {{48, 55}, {-1, -1, -1, 55, 48, -1}},
      {{48, 53}, {-1, -1, -1, 53, 48, -1}},
      {{41, 48, 53}, {-1, -1, -1, 53, 48, 41}},
      {{52, 59}, {-1, -1, 59, 52, -1, -1}},
      {{52, 59, 64}, {-1, -1, 64, 59, 52, -1}},
      {{57, 64}, {-1, 64, 57, -1, -1, -1}},
      {{57, 64, 69}, {69, 64, 57, -1, -1, -1}},
      {{62, 69}, {69, 62, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    std::fill(std::begin(velocities), std::end(velocities), 0);
    hold(c.held);
    const VoicingChoice v = choose(kMovableRoot);
    ASSERT_TRUE(v.custom);
    EXPECT_TRUE(v.matched);
    EXPECT_EQ(sounding(v), c.notes) << *c.held.begin();
  }
  // A lone pitch class in Powerchord mode: root and octave.
  std::fill(std::begin(velocities), std::end(velocities), 0);
  hold({48, 60});
  const VoicingChoice octave = choose(kPowerchord);
  ASSERT_TRUE(octave.custom);
  EXPECT_EQ(sounding(octave), (std::vector<int>{-1, -1, 60, -1, 48, -1}));
}

// Chords no table voices: re-rooted, thinned to four voices and dropped onto a string set, or,
// when too few voices remain, each note on the string that suits it. Not a match.
TEST_F(Voicing, UnknownChordsAreVoicedFromTheHeldNotes) {
  const struct {
    std::initializer_list<int> held;
    std::vector<int> notes;
    int rootString;
  } cases[] = {
      // C C# D D# E: C# goes, then the voices C, D#, E, D an octave up on strings 5-2.
      {{48, 49, 50, 51, 52}, {-1, 63, 62, 52, 48, -1}, 5},
      // C E and C: two pitch classes leave no drop voicing; each note on its own string.
      {{48, 52, 60}, {-1, 60, -1, 52, 48, -1}, 6},
  };
  for (const auto& c : cases) {
    std::fill(std::begin(velocities), std::end(velocities), 0);
    hold(c.held);
    const VoicingChoice v = choose(kMovableRoot);
    ASSERT_TRUE(v.custom);
    EXPECT_FALSE(v.matched);
    EXPECT_EQ(sounding(v), c.notes) << *c.held.begin();
    EXPECT_EQ(v.customShape.rootString, c.rootString);
    expect_held_pitch_classes(v);
  }
}

TEST_F(Voicing, NothingHeldGivesNoShape) {
  const VoicingChoice c = choose(kMovableRoot);
  EXPECT_EQ(c.shape(), nullptr);
  EXPECT_TRUE(c.matched);
  hold({20, 30, 39});  // below the low E string: never held
  EXPECT_EQ(choose(kOpenLowest).shape(), nullptr);
  VoicingInputs none = inputs(kMovableRoot);
  none.heldVelocity = nullptr;
  none.keyswitchVelocity = nullptr;
  EXPECT_EQ(ChordVoicer(*tables, none).choose().shape(), nullptr);
}

// Whether a shape is one of a table's.
bool in_table(const ChordVoicingTable& table, const GuitarChordShape* shape) {
  for (const ChordDefinition& d : table.definitions)
    for (const auto* list : {&d.shapes, &d.rootPositionShapes})
      if (!list->empty() && shape >= list->data() && shape < list->data() + list->size())
        return true;
  return false;
}

// Every root-position chord of the movable table, in root position and with its root an octave
// up, on roots of the lower neck and in every mode, gets a voicing whose notes are MIDI notes;
// a table shape sounds the held pitch classes and its bass fits the played bass: exactly in the
// lowest modes and from the drop table, at most eleven semitones below (or both within the low
// octave) in the root modes.
TEST_F(Voicing, EveryTableChordGetsAVoicing) {
  int tableVoicings = 0;
  for (const ChordDefinition& d : tables->movable.definitions) {
    if (d.inversion != 0 || d.intervals.values.empty()) continue;
    for (int root = 40; root < 64; root += 5) {
      for (int rootUp : {0, 12}) {
        std::fill(std::begin(velocities), std::end(velocities), 0);
        hold({root + rootUp});
        for (int interval : d.intervals.values) hold({root + interval});
        for (int mode = 0; mode < kChordModeCount; ++mode) {
          const VoicingChoice c = choose(mode);
          ASSERT_NE(c.shape(), nullptr);
          int played = 0;
          for (int n : sounding(c)) {
            if (n < 0) continue;
            ++played;
            EXPECT_LE(n, 127);
          }
          EXPECT_GE(played, 1);
          if (!c.tableShape) continue;
          ++tableVoicings;
          const std::string what = d.names[root % 12] + " mode " + std::to_string(mode);
          expect_held_pitch_classes(c, what);
          const int lowest = c.set.notes[0];
          const int bass = lowest_sounding(c);
          const bool exact = mode == kMovableLowest || mode == kOpenLowest ||
                             mode == kDropLowest || in_table(tables->drop, c.tableShape);
          if (exact || bass == lowest) {
            EXPECT_EQ(bass, lowest) << what;
          } else {
            EXPECT_TRUE((bass >= lowest - 11 && bass < lowest) || (lowest <= 51 && bass <= 51))
                << what << " bass " << bass;
          }
        }
      }
    }
  }
  EXPECT_GT(tableVoicings, 1000);
}

TEST_F(Voicing, AcceptanceOfAShapesBass) {
  const struct {
    int mode, lowest, bass;
    bool accepted;
  } cases[] = {
      {kMovableRoot, 60, 60, true},  {kMovableRoot, 60, 59, true},  {kMovableRoot, 60, 49, true},
      {kMovableRoot, 60, 48, false}, {kMovableRoot, 60, 61, false}, {kMovableRoot, 48, 51, true},
      {kMovableRoot, 52, 40, false}, {kMovableRoot, 51, 40, true},  {kMovableRoot, 45, 60, false},
      {kOpenRoot, 50, 45, true},     {kPowerchord, 48, 51, true},   {kMovableLowest, 60, 60, true},
      {kMovableLowest, 60, 59, false}, {kOpenLowest, 48, 51, false}, {kDropLowest, 50, 45, false},
  };
  for (const auto& c : cases) {
    PlayedNoteSet set;
    set.notes[0] = static_cast<uint8_t>(c.lowest);
    set.count = 1;
    GuitarChordShape shape;  // the low E string alone, its fret the bass
    shape.set(6, c.bass - 40, -10, -10, -10, -10, -10, false, 0);
    EXPECT_EQ(ChordVoicer(*tables, inputs(c.mode)).accepted(set, shape, 0), c.accepted)
        << c.mode << " " << c.lowest << " " << c.bass;
  }
}

// Held sets of any size, with any sounding strings and settings, give a defined answer.
TEST_F(Voicing, AnyHeldSetGivesADefinedVoicing) {
  std::mt19937 random(33);
  for (int trial = 0; trial < 3000; ++trial) {
    std::fill(std::begin(velocities), std::end(velocities), 0);
    const int count = static_cast<int>(random() % 20);
    for (int k = 0; k < count; ++k) velocities[random() % 128] = 1 + random() % 127;
    for (int& note : stringNote) note = static_cast<int>(random() % 140) - 10;
    rootPosition = static_cast<int>(random() % 10) - 1;
    for (uint8_t& ks : keyswitches) ks = random() % 4 == 0 ? random() % 128 : 0;
    const VoicingChoice c = choose(static_cast<int>(random() % 8) - 1);
    const GuitarChordShape* shape = c.shape();
    bool anyHeld = false;
    for (int n = 40; n < 128; ++n) anyHeld = anyHeld || velocities[n];
    EXPECT_EQ(shape != nullptr, anyHeld);
    if (!shape) continue;
    EXPECT_GE(shape->rootString, 1);
    EXPECT_LE(shape->rootString, 6);
    EXPECT_GE(shape->playedStringCount(), 1);
    EXPECT_LT(c.hammer.string, 6);
    EXPECT_LT(c.overrideString, 6);
  }
}

TEST_F(Voicing, ChoosingAllocatesNothing) {
  hold({48, 52, 55, 59, 62});
  stringNote = {64, 60, 55, 52, 48, -1};
  AllocationCounter counter;
  for (int mode = 0; mode < kChordModeCount; ++mode) {
    const VoicingChoice c = choose(mode);
    EXPECT_NE(c.shape(), nullptr);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace

namespace {

// The second detector's rules leave the four high strings and the shapes without the two low
// strings to the drop mode.
TEST_F(Voicing, SecondRulesKeepTheHighStringsForTheDropMode) {
  hold({60, 61, 62, 63, 64});  // no table names it: a drop voicing from the held notes
  const struct {
    bool second;
    int mode;
    bool highE;  // the voicing lies on strings 4-1, else on strings 5-2
  } cases[] = {
      {false, kMovableRoot, true},
      {true, kMovableRoot, false},
      {true, kMovableLowest, false},
      {true, kDropLowest, true},
  };
  for (const auto& c : cases) {
    VoicingInputs in = inputs(c.mode);
    in.secondRules = c.second;
    const VoicingChoice v = ChordVoicer(*tables, in).choose();
    ASSERT_TRUE(v.custom);
    const std::vector<int> notes = sounding(v);
    EXPECT_EQ(notes[0] >= 0, c.highE) << c.second << " mode " << c.mode;
    EXPECT_EQ(notes[4] >= 0, !c.highE) << c.second << " mode " << c.mode;
    expect_held_pitch_classes(v);
  }
}

TEST_F(Voicing, SecondRulesPlaceMovableShapesWithALowString) {
  int highOnly = 0;
  for (const ChordDefinition& d : tables->movable.definitions) {
    if (d.inversion != 0) continue;
    for (int root = 40; root < 64; root += 5) {
      PlayedNoteSet s;
      s.notes[0] = static_cast<uint8_t>(root + d.bassOffset);
      s.count = 1;
      for (const bool second : {false, true}) {
        VoicingInputs in = inputs(kMovableLowest);
        in.secondRules = second;
        int k = 0;
        const GuitarChordShape* shape = ChordVoicer(*tables, in).pickShape(s, d, true, k);
        if (!shape || shape->keyBound || shape->played(6) || shape->played(5)) continue;
        if (!second) ++highOnly;
        // Only the search above the played bass may still give one.
        if (second) {
          EXPECT_GT(ChordVoicer::bassNote(*shape, k), s.notes[0]) << root;
        }
      }
    }
  }
  EXPECT_GT(highOnly, 0);
}

}  // namespace
