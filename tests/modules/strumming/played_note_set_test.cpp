// Played-note sets: folding held notes above the lowest, masks, re-rooting and thinning a
// cluster to four voices, with bad indexes and full sets giving defined answers.
#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "modules/strumming/played_note_set.h"

namespace {

std::vector<int> notes_of(const PlayedNoteSet& s) {
  return std::vector<int>(s.notes, s.notes + s.count);
}

PlayedNoteSet held(std::initializer_list<std::pair<int, int>> noteVelocities) {
  uint8_t v[128] = {};
  for (auto [note, velocity] : noteVelocities) v[note] = static_cast<uint8_t>(velocity);
  return PlayedNoteSet::fromHeld(v);
}

PlayedNoteSet literal(std::initializer_list<int> notes) {
  PlayedNoteSet s;
  for (int n : notes) s.notes[s.count++] = static_cast<uint8_t>(n);
  s.updateMask();
  return s;
}

TEST(PlayedNoteSet, FoldsHeldNotesAboveTheLowest) {
  const struct {
    std::initializer_list<std::pair<int, int>> held;
    std::vector<int> notes;
    int mask;
    int velocity;
  } cases[] = {
      {{{48, 90}, {52, 90}, {55, 90}, {60, 90}}, {48, 52, 55}, 72, 90},
      {{{52, 80}, {60, 80}, {67, 80}}, {52, 55, 60}, 132, 80},
      {{{60, 100}, {72, 50}}, {60}, 0, 75},  // the octave counts for the velocity only
      {{}, {}, 0, 0},
      {{{40, 1}}, {40}, 0, 1},
  };
  for (const auto& c : cases) {
    const PlayedNoteSet s = held(c.held);
    EXPECT_EQ(notes_of(s), c.notes);
    EXPECT_EQ(s.mask, c.mask);
    EXPECT_EQ(s.velocity, c.velocity);
  }
}

TEST(PlayedNoteSet, EveryNoteHeldGivesTwelveEntries) {
  uint8_t v[128];
  for (uint8_t& x : v) x = 127;
  const PlayedNoteSet s = PlayedNoteSet::fromHeld(v);
  EXPECT_EQ(s.count, 12);
  EXPECT_EQ(s.notes[0], 0);
  EXPECT_EQ(s.notes[11], 11);
  EXPECT_EQ(s.mask, 2047);
  EXPECT_EQ(s.velocity, 127);
}

TEST(PlayedNoteSet, RerootedFoldsEveryPitchClassAboveTheNewRoot) {
  const PlayedNoteSet s = PlayedNoteSet::rerooted(literal({52, 55, 60}), 48);
  EXPECT_EQ(notes_of(s), (std::vector<int>{48, 52, 55}));
  EXPECT_EQ(s.mask, 72);
  // A root outside the set adds its pitch class; the source's own lowest note is kept.
  const PlayedNoteSet a = PlayedNoteSet::rerooted(literal({52, 55, 60}), 50);
  EXPECT_EQ(notes_of(a), (std::vector<int>{50, 52, 55, 60}));
  // Duplicates and octaves in the source fold into one entry.
  const PlayedNoteSet twice = PlayedNoteSet::rerooted(literal({52, 52, 55, 64, 60}), 48);
  EXPECT_EQ(notes_of(twice), (std::vector<int>{48, 52, 55}));
  // A root above the MIDI range gives no chord.
  const PlayedNoteSet high = PlayedNoteSet::rerooted(literal({52, 55, 60}), 200);
  EXPECT_EQ(high.count, 0);
  EXPECT_EQ(high.mask, 0);
  // A corrupted count reads no further than the notes there are.
  PlayedNoteSet bad = literal({40, 41});
  bad.count = 1000;
  const PlayedNoteSet b = PlayedNoteSet::rerooted(bad, 40);
  EXPECT_LE(b.count, PlayedNoteSet::capacity);
}

TEST(PlayedNoteSet, ReduceToFourFollowsTheMusicalRules) {
  const struct {
    std::initializer_list<int> in;
    std::vector<int> out;
  } cases[] = {
      {{60, 62, 64, 67, 71}, {60, 62, 64, 71}},          // the fifth goes first
      {{60, 61, 62, 63, 64, 65}, {60, 62, 64, 65}},      // clusters until four remain
      {{60, 63, 64, 66, 69}, {60, 64, 66, 69}},          // minor third beside major third
      {{60, 62, 63, 64, 69, 70}, {60, 62, 64, 70}},      // sixth below minor seventh
      {{60, 62, 63, 66, 69, 71}, {60, 63, 66, 69}},      // second, then a whole-tone pair
      {{60, 63, 66, 69, 71}, {60, 63, 66, 69}},          // whole-tone pair only
      {{60, 64, 67, 70}, {60, 64, 67, 70}},              // four stay as they are
  };
  for (const auto& c : cases) {
    PlayedNoteSet s = literal(c.in);
    s.reduceToFour();
    EXPECT_EQ(notes_of(s), c.out);
  }
}

TEST(PlayedNoteSet, RemoveAtIgnoresIndexesOutsideTheSet) {
  PlayedNoteSet s = literal({48, 52, 55});
  for (int i : {-1, 3, 12, 1000}) s.removeAt(i);
  EXPECT_EQ(notes_of(s), (std::vector<int>{48, 52, 55}));
  s.removeAt(1);
  EXPECT_EQ(notes_of(s), (std::vector<int>{48, 55}));
}

}  // namespace
