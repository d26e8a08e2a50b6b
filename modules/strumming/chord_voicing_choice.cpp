// The voicing choice of the chord detectors: table lookups, shape placement and acceptance, and
// the custom shapes (single notes, two-note steps, power chords, drop and greedy voicings).
#include "modules/strumming/chord_voicing_choice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using strings::kLowestPlayedNote;
using strings::kOpenNote;
using strings::kStringCount;

// Arrays indexed by string run from the high E at 0 to the low E at 5, while GuitarChordShape
// numbers strings 1 to 6, so a shape's string is the index plus one.
constexpr int kHighString = 0;
constexpr int kLowString = kStringCount - 1;
// One past the highest MIDI note, so any real bass compares lower in the fallback search of
// pickShape.
constexpr int kNoNote = 128;
constexpr int kFretPositions = 8;
// Keyswitch velocities 10-89 choose fret positions 1-8.
constexpr int kLowestFretVelocity = 10;
constexpr int kHighestFretVelocity = 89;
// Within the first octave above the open low E string a shape's bass may lie anywhere.
constexpr int kLowOctaveTop = 51;
// Notes above this are a power chord whatever else is held.
constexpr int kPowerTop = 115;
// A second note on one string this soon after its pluck is plucked too, never played legato.
constexpr double kLegatoAfter = 0.02;
// Notes this close to a string's note are played legato on it (pedal up).
constexpr int kLegatoReach = 2;

int raise_to_low_e(int note) {
  while (note < kLowestPlayedNote) note += 12;
  return note;
}

// The low E string has its own minimum because a movable shape may still use it open while the
// other strings must be fretted.
bool played_below(const GuitarChordShape& shape, int offset, int minimum, int lowStringMinimum) {
  for (int s = 1; s <= GuitarChordShape::stringCount; ++s) {
    if (!shape.played(s)) continue;
    const int least = s == GuitarChordShape::stringCount ? lowStringMinimum : minimum;
    if (shape.fret(s) + offset < least) return true;
  }
  return false;
}

// The lowest note with the chord's fifth (a fourth above when the played bass is the fifth)
// and the octave.
PlayedNoteSet power_set(const PlayedNoteSet& source, const ChordDefinition& d) {
  // Only the lowest note of the source survives. With a fifth of 7 semitones, a root bass of 48
  // gives 48, 55, 60, while 43 as the fifth in the bass gives 43, 48, 55. The mask is rebuilt last
  // so that table lookups see the new notes.
  PlayedNoteSet s = source;
  const int l = s.notes[0];
  const int f = d.fifthInterval();
  s.count = 1;
  if (d.hasFifth) s.notes[s.count++] = static_cast<uint8_t>(l + (d.inversion == 0 ? f : 12 - f));
  s.notes[s.count++] = static_cast<uint8_t>(l + 12);
  s.updateMask();
  return s;
}

// A key-bound shape works only for its own root pitch class; a movable one fits every key.
bool usable(const GuitarChordShape& shape, int key) { return !shape.keyBound || shape.key == key; }

// The string sets of a drop voicing, by string index: 6-4-3-2, 5-4-3-2 and 4-3-2-1.
constexpr int kDropStrings[3][4] = {{5, 3, 2, 1}, {4, 3, 2, 1}, {3, 2, 1, 0}};

// Keeps voice 0 and moves voice 1 an octave up to the top.
void rotate_upper_voices(int* v, int n) {
  // Example: 48, 52, 55, 59 becomes 48, 55, 59, 64, and a second call gives 48, 59, 64, 67. The
  // voices stay ascending as long as the old top lies within an octave of voice 1.
  if (n < 2) return;
  const int second = v[1];
  for (int i = 1; i + 1 < n; ++i) v[i] = v[i + 1];
  v[n - 1] = second + 12;
}

}  // namespace

VoicingTables::VoicingTables() {
  buildMovableTable(movable);
  buildOpenTable(open);
  buildDropTable(drop);
}

ChordVoicer::ChordVoicer(const VoicingTables& tables, const VoicingInputs& inputs)
    : tables_(tables), inputs_(inputs) {
  // The held notes are copied and counted once here, so every later step works from the same
  // snapshot. Notes below the lowest played note are left out of both the copy and the count.
  if (inputs.heldVelocity) {
    for (int note = kLowestPlayedNote; note < 128; ++note) {
      held_[note] = inputs.heldVelocity[note];
      heldCount_ += held_[note] ? 1 : 0;
    }
  }
  // After this a negative value is the single sign of a silent string, which the sounding count
  // and the two-note step test for.
  for (int& note : inputs_.stringNote)
    if (note < 0 || note > 127) note = -1;
  mode_ = effectiveMode();
}

// A held keyswitch overrides the chord mode setting, and with several held the order of these
// tests decides. A setting outside the enum falls back to kMovableRoot.
int ChordVoicer::effectiveMode() const {
  const uint8_t* ks = inputs_.keyswitchVelocity;
  if (ks && ks[strings::kKeyswitchMovableLowest]) return kMovableLowest;
  if (ks && ks[strings::kKeyswitchOpenLowest]) return kOpenLowest;
  if (ks && ks[strings::kKeyswitchDropLowest]) return kDropLowest;
  const int mode = inputs_.chordMode;
  return mode >= 0 && mode < kChordModeCount ? mode : kMovableRoot;
}

int ChordVoicer::fretPosition() const {
  const uint8_t* ks = inputs_.keyswitchVelocity;
  const int v = ks ? ks[strings::kKeyswitchFretPosition] : 0;
  // Integer division maps velocities 10-19 to position 1 and 80-89 to position 8. Any other
  // velocity, including 0 for a released key, leaves the choice to the root position setting,
  // clamped and shifted to 1-8.
  if (v >= kLowestFretVelocity && v <= kHighestFretVelocity) return v / 10;
  return std::clamp(inputs_.rootPosition, 0, kFretPositions - 1) + 1;
}

// Keyboard mode plays each note where it lies: never open, always by the lowest note.
bool ChordVoicer::openMode() const {
  return !keyboardMode() && (mode_ == kOpenRoot || mode_ == kOpenLowest);
}

bool ChordVoicer::rootMode() const {
  return !keyboardMode() && (mode_ == kMovableRoot || mode_ == kOpenRoot || mode_ == kPowerchord);
}

// Searching from the high E down finds the thinnest string on which the note lies at or above the
// fret position. At position 5, note 60 would be fret 1 on the B string but fret 5 on the G
// string, so G is chosen. If no string qualifies, the low E takes the note even below the
// position.
int ChordVoicer::stringForNote(int note) const {
  const int least = openMode() ? 0 : fretPosition();
  for (int i = 0; i < kStringCount; ++i)
    if (note - kOpenNote[i] >= least) return i;
  return kLowString;
}

int ChordVoicer::bassNote(const GuitarChordShape& shape, int offset) {
  const int lowest = shape.lowestPlayedString();
  return shape.fret(lowest) + offset + kOpenNote[lowest - 1];
}

const ChordDefinition* ChordVoicer::findDefinition(const PlayedNoteSet& set,
                                                   const ChordVoicingTable& table) const {
  const ChordDefinition* e = table.lookup(set.mask);
  if (!e) return nullptr;
  // The root's pitch class is the bass minus its offset from the root. A definition whose own
  // shapes are all bound to other keys counts as not found, which lets choose() go on to the next
  // table.
  const int key = (set.notes[0] - e->bassOffset + 12) % 12;
  for (const GuitarChordShape& shape : e->shapes)
    if (usable(shape, key)) return e;
  return nullptr;
}

// Works in two passes: the first takes the highest bass that does not exceed the played one, and
// the second, used only when the first finds nothing, takes the lowest bass available. On a tie
// the shape listed first wins, so list order matters. The offset is written only when a shape is
// chosen.
const GuitarChordShape* ChordVoicer::pickShape(const PlayedNoteSet& set,
                                               const ChordDefinition& e, bool preferShapes,
                                               int& offset, bool drop) const {
  const int lowest = set.notes[0];
  const int root = lowest - e.bassOffset;
  const int key = (root % 12 + 12) % 12;
  const auto fits = [key](const GuitarChordShape& s) { return usable(s, key); };
  // The definition's own shapes are used only if one of them fits this key; otherwise the
  // root-position shapes serve, even when own shapes were preferred.
  const bool own = preferShapes && std::any_of(e.shapes.begin(), e.shapes.end(), fits);
  const std::vector<GuitarChordShape>& list = own ? e.shapes : e.rootPositionShapes;

  const GuitarChordShape* chosen = nullptr;
  const bool open = openMode();
  const int minimum = open ? 0 : 1;
  const int position = open ? 0 : fretPosition();
  // The second detector leaves a movable shape off the two low strings to the drop mode.
  const bool skipHigh = inputs_.secondRules && !drop;
  int best = 0;
  for (const GuitarChordShape& shape : list) {
    if (best == lowest) break;
    if (!fits(shape)) continue;
    if (skipHigh && !shape.keyBound && !shape.played(6) && !shape.played(5)) continue;
    int k = shape.positionFor(root);
    // positionFor returns 0-11, so a shape whose frets would drop below the minimum is moved up an
    // octave. The next test does the same for a shape that would sit under the fret position,
    // except when its bass is on the low E string.
    if (played_below(shape, k, minimum, 0)) k += 12;
    const int l = shape.lowestPlayedString();
    if (!open && l != GuitarChordShape::stringCount && shape.fret(l) + k < position) k += 12;
    const int b = bassNote(shape, k);
    if (b > best && b <= lowest) {
      best = b;
      chosen = &shape;
      offset = k;
    }
  }
  if (!chosen && lowest != kNoNote) {
    // This pass ignores the fret position and the rule about the two low strings, and allows open
    // strings in any mode, so that a usable shape is still offered. The acceptance test afterwards
    // decides whether its bass is good enough.
    best = kNoNote;
    for (const GuitarChordShape& shape : list) {
      if (best == lowest) break;
      if (!fits(shape)) continue;
      int k = shape.positionFor(root);
      if (played_below(shape, k, 0, 0)) k += 12;
      const int b = bassNote(shape, k);
      if (b < best) {
        best = b;
        chosen = &shape;
        offset = k;
      }
    }
  }
  // A movable shape whose bass is one, two or three whole octaves too low goes up by one octave.
  // Key-bound shapes stay where they were written.
  if (chosen && !chosen->keyBound) {
    const int d = lowest - bassNote(*chosen, offset);
    if (d == 12 || d == 24 || d == 36) offset += 12;
  }
  return chosen;
}

bool ChordVoicer::accepted(const PlayedNoteSet& set, const GuitarChordShape& shape,
                           int offset) const {
  const int bass = bassNote(shape, offset);
  const int d = bass - set.notes[0];
  // Lowest-note modes and keyboard mode accept only an exact bass. In the root modes a played 55
  // accepts a bass of 48, seven below, and a played 43 accepts 48 because both lie in the low
  // octave.
  if (d == 0) return true;
  if (!rootMode()) return false;
  return (d >= -11 && d <= -1) || (set.notes[0] <= kLowOctaveTop && bass <= kLowOctaveTop);
}

VoicingChoice ChordVoicer::choose() const {
  VoicingChoice choice;
  // An empty choice counts as matched, yet shape() returns null, so callers have to test the shape
  // itself.
  if (heldCount_ == 0) {
    choice.matched = true;
    return choice;
  }
  PlayedNoteSet s = PlayedNoteSet::fromHeld(held_);
  const ChordDefinition* d = tables_.movable.lookup(s.mask);
  // A single interval counts as a chord only without a third and in root position; other single
  // intervals go on without a definition.
  if (d && !(d->intervals.values.size() >= 2 || (d->triad == kNoThird && d->inversion == 0)))
    d = nullptr;

  // Power chord mode leaves a chord with its fifth in the bass alone, because power_set voices
  // that case with a fourth above the bass.
  const bool reroot = d && d->inversion != 0 &&
                      (mode_ == kMovableRoot || mode_ == kOpenRoot ||
                       (mode_ == kPowerchord && d->bassOffset != d->fifthInterval()));
  if (reroot) {
    // With an offset of 10 or 11 the root is taken just above the bass instead of far below it:
    // bass 58 with offset 10 gives 60, not 48. With offset 4, bass 52 gives 48.
    const int r = raise_to_low_e(s.notes[0] - d->bassOffset + (d->bassOffset >= 10 ? 12 : 0));
    s = PlayedNoteSet::rerooted(s, static_cast<uint8_t>(r));
    // Re-rooting changes the intervals, so the chord has to be looked up again, and the result may
    // be null.
    d = tables_.movable.lookup(s.mask);
  }

  // The set shrinks to the power chord but the definition stays that of the full chord, so the two
  // need not agree from here on.
  if (mode_ == kPowerchord && d) s = power_set(s, *d);
  choice.set = s;
  choice.definition = d;

  const bool prefer = !rootMode();
  if (keyboardMode()) {
    buildCustomShape(choice, s, s.notes[0], false);
    return choice;
  }
  // The open and movable tables go through accepted(), which lets root modes shift the bass. The
  // drop table demands the exact bass in every mode that reaches it.
  const auto tryTable = [&](const ChordDefinition* e, bool exactBass) {
    if (!e) return false;
    int k = 0;
    const GuitarChordShape* shape = pickShape(s, *e, prefer, k, exactBass && mode_ == kDropLowest);
    if (!shape) return false;
    const bool ok = exactBass ? bassNote(*shape, k) == s.notes[0] : accepted(s, *shape, k);
    if (ok) {
      choice.tableShape = shape;
      choice.offset = k;
    }
    return ok;
  };
  const bool open = openMode();
  // This relies on the enum order: the four movable and open modes come before the drop and power
  // chord modes, so a new mode must be placed with care.
  const bool movable = mode_ <= kOpenLowest;
  // The tables are tried in order and the first accepted shape ends the search, since tryTable has
  // already stored it in the choice.
  if ((open && tryTable(findDefinition(s, tables_.open), false)) ||
      (movable && tryTable(findDefinition(s, tables_.movable), false)) ||
      tryTable(findDefinition(s, tables_.drop), true)) {
    choice.matched = true;
    return choice;
  }

  int root = s.notes[0];
  if (rootMode() && d) root = raise_to_low_e(s.notes[0] - d->bassOffset);
  buildCustomShape(choice, s, root, mode_ == kPowerchord);
  return choice;
}

bool ChordVoicer::isPowerInterval(const PlayedNoteSet& set) const {
  const int l = set.notes[0];
  // Up to 115 the octave above, at most 127, is still a valid note.
  if (l > kPowerTop) return true;
  for (int note = l + 1; note <= 126; ++note)
    if (held(note) && note != l + 5 && note != l + 7 && note != l + 12) return false;
  // Exactly one of fourth and fifth must be held: 40, 47, 52 qualifies, while 40, 45, 47 and a
  // bare octave do not. The test reads the held notes, not the set.
  return held(l + 5) != held(l + 7);
}

void ChordVoicer::buildCustomShape(VoicingChoice& choice, const PlayedNoteSet& set, int root,
                                   bool power) const {
  Frets f;
  f.fill(GuitarChordShape::notPlayed);
  int rootString = kLowString;
  int sounding = 0;
  int soundingHeld = 0;
  for (int note : inputs_.stringNote) {
    sounding += note >= 0 ? 1 : 0;
    soundingHeld += held(note) ? 1 : 0;
  }
  // Single notes, two-note steps and power chords count as matched; the keyboard and general
  // branches clear the flag again.
  choice.matched = true;
  if (keyboardMode()) {
    keyboardShape(choice, f, rootString);
    choice.matched = false;
  } else if (heldCount_ == 1) {
    int x = kLowestPlayedNote;
    while (!held(x)) ++x;
    rootString = stringForNote(x);
    f[rootString] = x - kOpenNote[rootString];
  } else if (heldCount_ == 2 && sounding == 1 && soundingHeld == 1) {
    // The branch condition guarantees one sounding string whose note is still held and exactly one
    // other held note, so both searches inside the step end with a result.
    twoNoteStep(choice, f, rootString);
  } else if (power || isPowerInterval(set)) {
    powerVoicing(f, rootString, set, power);
  } else {
    generalStep(f, rootString, set, root);
    choice.matched = false;
  }
  choice.custom = true;
  choice.tableShape = nullptr;
  choice.offset = 0;
  // The frets are passed from the low E down to the high E string, the reverse of the array order.
  choice.customShape.set(rootString + 1, f[5], f[4], f[3], f[2], f[1], f[0], false, 0);
}

void ChordVoicer::twoNoteStep(VoicingChoice& choice, Frets& f, int& rootString) const {
  int p = 0;
  while (inputs_.stringNote[p] < 0) ++p;
  const int v = inputs_.stringNote[p];
  f[p] = v - kOpenNote[p];
  int x = -1;
  for (int note = kLowestPlayedNote; note < 128 && x < 0; ++note)
    if (held(note) && note != v) x = note;
  const int d = x - v;
  // The new note goes on string t beside the ringing one, or replaces it when t equals p. The
  // larger index is the lower string and so becomes the root string. A pluck is queued only if no
  // command is pending.
  const auto put = [&](int t) {
    f[t] = x - kOpenNote[t];
    rootString = std::max(p, t);
    choice.overrideString = t;
    if (!inputs_.commandPending) {
      choice.pluckPending = true;
      choice.pluckController = strings::kPluckString + t;
      choice.pluckVelocity = held_[x];
    }
  };
  const bool near = x - kOpenNote[p] <= 12 || p == kHighString;
  // One or two semitones away, the new note stays on the same string as a hammer-on, provided the
  // string reaches down to it.
  if (near && x >= kOpenNote[p] && d >= -2 && d <= 2) {
    f[p] = x - kOpenNote[p];
    rootString = p;
    choice.hammerOn = true;
    choice.hammer = {p, held_[x], static_cast<uint8_t>(v), held_[x]};
  } else if (d >= 5 && d <= 7 && p > kHighString) {
    // Five to seven semitones up falls on the next higher string: from 45 on the open A string,
    // note 52 is fret 2 on the D string.
    put(p - 1);
  } else if (d >= -7 && d <= -5 && p < kLowString && x - kOpenNote[p + 1] > 0) {
    put(p + 1);
  } else {
    // Any other distance uses the string for the fret position. If that string is the one already
    // ringing, a neighbour is sought so that both notes can sound, and only failing that does the
    // new note take over the string.
    const int s = stringForNote(x);
    if (s != p) {
      put(s);
    } else if (v > x) {
      put(p <= 4 && x >= kOpenNote[p + 1] ? p + 1 : p);
    } else if (p > kHighString && x >= kOpenNote[p - 1]) {
      put(p - 1);
    } else if (p == kLowString) {
      put(p);
    } else {
      put(x - kOpenNote[p + 1] <= 20 ? p + 1 : p);
    }
  }
}

void ChordVoicer::powerVoicing(Frets& f, int& rootString, const PlayedNoteSet& set,
                               bool power) const {
  const int l = set.notes[0];
  // A lone pitch class (octaves only) is played as root and octave.
  const int i = set.count >= 2 ? set.notes[1] - l : 12;
  // In power chord mode three held notes are enough to add the octave, even if it is not itself
  // held.
  const bool o = held(l + 12) || (power && heldCount_ >= 3) || i == 12;
  const int m = openMode() ? 0 : fretPosition();
  // The root goes on the low E when it would lie below the position on the A string. At position
  // 3, note 45 with a fifth and octave gives frets 5, 7, 7 on the E, A and D strings.
  if (l - 45 < m) {
    f[5] = l - 40;
    if (i < 12) f[4] = l - 40 + i - 5;
    if (o) f[3] = l - 38;
    rootString = 5;
  } else if (l - 50 < m || (l - 55 < m && o)) {
    f[4] = l - 45;
    if (i < 12) f[3] = l - 45 + i - 5;
    if (o) f[2] = l - 43;
    rootString = 4;
  } else if (l - 55 < m) {
    // Reached only without an octave, because a root with one stays on the A string or moves on to
    // the G string.
    f[3] = l - 50;
    if (i < 12) f[2] = l - 50 + i - 5;
    rootString = 3;
  } else if (l - 59 < m || o) {
    f[2] = l - 55;
    // The G and B strings are four semitones apart instead of five, hence the extra fret compared
    // with the branches above.
    if (i < 12) f[1] = l - 54 + i - 5;
    if (o) f[0] = l - 52;
    rootString = 2;
  } else {
    f[1] = l - 59;
    f[0] = l - 59 + i - 5;
    rootString = 1;
  }
}

bool ChordVoicer::dropVoicing(Frets& f, const PlayedNoteSet& set) const {
  // Three notes are filled up to four voices by doubling the bass an octave higher. Frets are
  // written only after every test has passed, so a false result leaves f untouched for the greedy
  // placement in generalStep.
  if (set.count < 3) return false;
  const bool open = openMode();
  const int m = open ? 0 : fretPosition();
  const int u = open ? 0 : 1;
  int v[4] = {set.notes[0], set.notes[1], set.notes[2],
              set.count >= 4 ? set.notes[3] : set.notes[0] + 12};
  while (v[0] < kLowestPlayedNote)
    for (int& voice : v) voice += 12;
  const int* on = kDropStrings[2];
  if (v[0] < m + 45) {
    // Two rotations suit the set that skips the A string: 43, 47, 50, 53 becomes 43, 53, 59, 62,
    // which is frets 3, 3, 4, 3 on strings 6, 4, 3 and 2.
    rotate_upper_voices(v, 4);
    rotate_upper_voices(v, 4);
    on = kDropStrings[0];
  } else {
    rotate_upper_voices(v, 4);
    // The second detector keeps the four high strings to the drop mode.
    const bool high = !inputs_.secondRules || mode_ == kDropLowest;
    if (v[0] < m + 50 || !high) on = kDropStrings[1];
  }
  const auto low = [&](int j) { return v[j] < kOpenNote[on[j]] + u; };
  if (low(1) || low(2) || low(3)) {
    // One more rotation lifts the upper voices when one of them lies under its string; if that is
    // still not enough, the voicing is given up.
    rotate_upper_voices(v, 4);
    if (low(1) || low(2)) return false;
  }
  if (low(3)) return false;
  for (int j = 0; j < 4; ++j) f[on[j]] = v[j] - kOpenNote[on[j]];
  return true;
}

void ChordVoicer::generalStep(Frets& f, int& rootString, const PlayedNoteSet& set,
                              int root) const {
  PlayedNoteSet reduced = PlayedNoteSet::rerooted(set, static_cast<uint8_t>(root));
  reduced.reduceToFour();
  if (dropVoicing(f, reduced)) {
    for (int i = kLowString; i >= 0; --i) {
      if (f[i] >= 0) {
        rootString = i;
        break;
      }
    }
    return;
  }
  // The fallback places the real held notes, lowest first, not the reduced set. A note whose
  // string is taken tries the next higher string, then the next lower one, and is dropped if
  // neither will do.
  for (int x = kLowestPlayedNote; x < 128; ++x) {
    if (!held(x)) continue;
    const int s = stringForNote(x);
    if (f[s] < 0)
      f[s] = x - kOpenNote[s];
    else if (s >= 1 && f[s - 1] < 0 && x >= kOpenNote[s - 1])
      f[s - 1] = x - kOpenNote[s - 1];
    else if (s <= 4 && f[s + 1] < 0)
      f[s + 1] = x - kOpenNote[s + 1];
  }
  rootString = kLowString;
}

void ChordVoicer::keyboardShape(VoicingChoice& choice, Frets& f, int& rootString) const {
  KeyboardStrings& k = *inputs_.keyboard;
  for (int i = 0; i < kStringCount; ++i)
    if (inputs_.stringNote[i] >= 0) f[i] = inputs_.stringNote[i] - kOpenNote[i];
  // The requests belong to one detection only, whereas the legato marks and pluck times carry over
  // to the next.
  k.pluckRequest.fill(0);
  k.legatoRequest.fill(0);
  // Notes placed during this step are not placed again, but marks set now do not hold them back.
  uint8_t before[128];
  std::memcpy(before, k.assigned, sizeof before);
  for (int x = kLowestPlayedNote; x < 128; ++x)
    if (held(x) && !before[x]) assignNoteToString(x, held_[x], f, choice);
  rootString = kLowString;
  for (int i = kLowString; i >= 0; --i) {
    if (f[i] >= 0) {
      rootString = i;
      break;
    }
  }
}

// Tries in turn a string already on this note or close to it, the string for the fret position, a
// free string on either side, and finally that same string by force. Each placement updates f, so
// the notes that follow see it as taken.
void ChordVoicer::assignNoteToString(int x, int v, Frets& f, VoicingChoice& choice) const {
  KeyboardStrings& k = *inputs_.keyboard;
  const int s = stringForNote(x);
  int target = -1;
  bool legato = false;
  int replaced = 0;
  for (int i = 0; i < kStringCount && target < 0; ++i) {
    if (f[i] < 0) continue;
    const int y = f[i] + kOpenNote[i];
    const int d = std::abs(y - x);
    if (d == 0) {
      target = i;
    } else if (!inputs_.sustainDown && d <= kLegatoReach) {
      if (x >= kOpenNote[i]) {
        target = i;
        legato = true;
        replaced = y;
      } else if (i < kLowString) {
        // Below the string's open note: the next lower string takes it, ready to pull off to y.
        f[i] = GuitarChordShape::notPlayed;
        choice.stoppedNote[i] = y;
        target = i + 1;
        k.legatoFlag[target] = 1;
        k.legatoPrevious[target] = static_cast<uint8_t>(y);
        k.legatoVelocity[target] = static_cast<uint8_t>(v);
      }
    }
  }
  if (target < 0 && f[s] < 0) target = s;
  if (target < 0) {
    const int p = fretPosition();
    const auto up = [&] {
      int c = s - 1;
      if (c < 0) return -1;
      while (c > kHighString && f[c] >= 0) --c;
      return x >= kOpenNote[c] ? c : -1;
    };
    const auto down = [&] {
      int c = s + 1;
      while (c < kStringCount && f[c] >= 0) ++c;
      return c < kStringCount && x - kOpenNote[c] <= p + 12 ? c : -1;
    };
    // A note at or above the one already on its string looks toward the higher strings first, a
    // lower one toward the lower strings.
    const bool upFirst = x >= f[s] + kOpenNote[s];
    target = upFirst ? up() : down();
    if (target < 0) target = upFirst ? down() : up();
    if (target < 0) {
      target = s;
      // The displaced note is marked as assigned so that a later detection does not place it again
      // while it is held. This must happen before f is overwritten below.
      k.assigned[f[s] + kOpenNote[s]] = 1;
    }
  }
  f[target] = x - kOpenNote[target];
  // Frames are turned into seconds and added to the block's start, so pluck times compare across
  // blocks. At 44100 Hz the 0.02 second window is 882 frames.
  const double now = inputs_.detectionTime / inputs_.samplingRate + k.blockTime;
  if (now - k.lastPluckTime[target] < kLegatoAfter) {
    k.pluckRequest[target] = 1;
    k.legatoRequest[target] = 0;
  } else {
    k.legatoRequest[target] = legato ? 1 : 0;
    k.pluckRequest[target] = legato ? 0 : 1;
  }
  if (legato) {
    k.legatoFlag[target] = 1;
    k.legatoPrevious[target] = static_cast<uint8_t>(replaced);
    k.legatoVelocity[target] = static_cast<uint8_t>(v);
  } else {
    // Legato notes do not refresh the pluck time, so the window runs from the last placement that
    // was not legato.
    k.lastPluckTime[target] = now;
  }
  k.assigned[x] = 1;
}
