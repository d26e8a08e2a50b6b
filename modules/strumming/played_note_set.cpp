// Played-note sets: building, re-rooting and thinning to four voices.
#include "modules/strumming/played_note_set.h"

namespace {

constexpr int kHighestNote = 127;
constexpr int kPerfectFifth = 7;
// Distances above the lowest note of the upper note of a semitone pair.
constexpr int kMajorThird = 4;
constexpr int kMinorSeventh = 10;
constexpr int kMinorThird = 3;

// The search stops at index 1, so notes[0] stays the root whatever is added. The set must hold at
// least one note and have room for another.
void insert_sorted(PlayedNoteSet& set, uint8_t c) {
  int place = set.count;
  while (place > 1 && set.notes[place - 1] > c) {
    set.notes[place] = set.notes[place - 1];
    --place;
  }
  set.notes[place] = c;
  ++set.count;
}

bool contains(const PlayedNoteSet& set, uint8_t c) {
  for (int j = 0; j < set.count; ++j)
    if (set.notes[j] == c) return true;
  return false;
}

}  // namespace

// Held 48, 64, 67 and 76 give 48, 52, 55: 76 folds to 52, which is already there. The velocity is
// still the truncated mean of all four. Folding leaves at most twelve different notes, which is
// exactly the capacity.
PlayedNoteSet PlayedNoteSet::fromHeld(const uint8_t v[128]) {
  PlayedNoteSet set;
  int sum = 0;
  int n = 0;
  for (int i = 0; i < 128; ++i) {
    if (v[i] == 0) continue;
    ++n;
    sum += v[i];
    if (set.count == 0) {
      set.notes[0] = static_cast<uint8_t>(i);
      set.count = 1;
      continue;
    }
    const uint8_t c = static_cast<uint8_t>(set.notes[0] + (i - set.notes[0]) % 12);
    if (!contains(set, c)) insert_sorted(set, c);
  }
  if (n == 0) return set;
  set.velocity = static_cast<uint8_t>(sum / n);
  set.updateMask();
  return set;
}

// Re-rooting 48, 52, 55 on 52 gives 52, 55, 60: 48 lies below the new root and goes up an octave.
// The root is in the result even if the source lacks its pitch class.
PlayedNoteSet PlayedNoteSet::rerooted(const PlayedNoteSet& source, uint8_t lowest) {
  PlayedNoteSet set;
  // A root outside the MIDI range has no octave above it to fold into: no chord.
  if (lowest > kHighestNote) return set;
  set.notes[0] = lowest;
  set.count = 1;
  const int octave = lowest - lowest % 12;
  const int count = source.count < capacity ? source.count : capacity;
  for (int i = 0; i < count && set.count < capacity; ++i) {
    const int p = source.notes[i] % 12;
    if (p == lowest % 12) continue;
    int c = octave + p;
    if (c < lowest) c += 12;
    // A source holding a pitch class twice (never one built from held notes) adds it once.
    if (!contains(set, static_cast<uint8_t>(c))) insert_sorted(set, static_cast<uint8_t>(c));
  }
  set.velocity = source.velocity;
  set.updateMask();
  return set;
}

void PlayedNoteSet::removeAt(int i) {
  if (i < 0 || i >= count) return;
  for (int j = i; j + 1 < count; ++j) notes[j] = notes[j + 1];
  --count;
}

// Bit d - 1 stands for an interval of d semitones above the lowest note. Intervals 4 and 7 set
// bits 3 and 6, a mask of 72; a lone note gives 0.
void PlayedNoteSet::updateMask() {
  mask = 0;
  for (int j = 1; j < count; ++j) {
    const int d = notes[j] - notes[0];
    if (d < 12 && d % 12 > 0) mask |= 1 << (d % 12 - 1);
  }
}

void PlayedNoteSet::reduceToFour() {
  constexpr int kKeep = 4;
  if (count <= kKeep) return;
  // The perfect fifth goes first, and if that leaves four notes the passes below do nothing.
  for (int j = 1; j < count; ++j) {
    if (notes[j] - notes[0] == kPerfectFifth) {
      removeAt(j);
      break;
    }
  }
  // After a removal j stays put, so the new neighbours are compared too. The root is never
  // removed: a pair starting on it has d = 1 and loses its upper note.
  for (int j = 1; count > kKeep && j < count;) {
    if (notes[j] - notes[j - 1] != 1) {
      ++j;
      continue;
    }
    const int d = notes[j] - notes[0];
    if (d == kMajorThird || d == kMinorSeventh) {
      removeAt(j - 1);
    } else if (d == kMinorThird) {
      // Intervals 2, 3, 4 lose the 3; with 2 and 3 but no 4, the 2 goes and the minor third stays.
      const bool majorThirdToo = j + 1 < count && notes[j + 1] == notes[j] + 1;
      removeAt(majorThirdToo ? j : j - 1);
    } else {
      removeAt(j);
    }
  }
  // Once semitones and whole tones are gone, neighbours are at least three semitones apart, and no
  // more than four such notes fit in an octave.
  for (int j = 1; count > kKeep && j < count;) {
    if (notes[j] - notes[j - 1] == 2)
      removeAt(j);
    else
      ++j;
  }
}
