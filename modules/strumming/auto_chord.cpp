/*
 * Turns note events into chords by way of three velocity tables indexed by note number, where 0
 * means off: heldKeys for keys down, soundingKeys for those plus the keys the pedal holds,
 * outputChord for what was last sent. Outside Keyboard mode, chordEvent sorts the events, chordKey
 * updates the tables, and output goes through send, which runs buildChord, voiceChord and
 * emitChord in that order. emitChord sends only differences from outputChord, so that table must
 * match what sounds. newChordPending and clearPending carry the replacement of a pedal-held chord
 * over to later events.
 */
#include "modules/strumming/auto_chord.h"

#include <algorithm>
#include <cstring>

#include "modules/strumming/chord_voicing_choice.h"
#include "modules/strumming/string_channels.h"

namespace {

using strings::is_note_off;
using strings::is_note_on;

// Keys 38 and 39 only serve as minor and seventh keys of the lowest roots.
constexpr int kLowestKey = 38;
constexpr int kLowestChordNote = 40;
constexpr int kHighestKey = 71;
constexpr int kHighRoot = 59;  // higher roots sound an octave down
constexpr double kRecentChord = 0.075;
constexpr uint8_t kNoteOn = 0x90;
using strings::kAllNotesOff;
using strings::kAllSoundOff;
constexpr int kSustain = 64;

bool in_keys(int note) { return note >= kLowestKey && note <= kHighestKey; }

bool is_note_class(const MidiEvent& e) {
  const int kind = e.status & 0xF0;
  return kind == 0x80 || kind == 0x90;
}

// The minor and seventh keys by the root key's pitch class: the key just below the root, black
// or white.
int minor_key(int highest) {
  switch (highest % 12) {
    case 2: case 4: case 7: case 9: case 11: return highest - 1;
    case 1: case 6: return highest - 3;
    default: return highest - 2;
  }
}

// Root 52 has its minor key at 51 and its seventh key at 50; root 49 has them at 46 and 48.
int seventh_key(int highest) {
  switch (highest % 12) {
    case 2: case 4: case 7: case 9: case 11: return highest - 2;
    default: return highest - 1;
  }
}

}  // namespace

void DrevikAutoChordModule::initialize(std::istream&) {
  std::memset(soundingKeys, 0, sizeof soundingKeys);
  std::memset(heldKeys, 0, sizeof heldKeys);
  std::memset(outputChord, 0, sizeof outputChord);
  std::fill(std::begin(keyOnTime), std::end(keyOnTime), 0.0);
  heldCount = 0;
  sustainValue = 0;
  fingerChord = false;
  lastVelocity = lastNote = 0;
  sampleTime = lastChordTime = 0.0;
  newChordPending = clearPending = false;
  playingMode.init(kPlayingModeId, kKeyboard, "playing_mode", "Keyboard", "Guitarist", "Loops",
                   nullptr);
  chordMode.init(kChordModeId, kMovableRoot, "chord_mode", "Movable-Root", "Movable-Lowest",
                 "Open-Root", "Open-Lowest", "Drop-Lowest", "Powerchord", nullptr);
  rootPosition.init(kRootPositionId, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret",
                    "4th Fret", "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
  autoStrum.init(kAutoStrumId, 0, "auto_strum", "Off", "On", nullptr);
  lastPlayingMode = playingMode.getMidiInt();
  for (EnumParameter* p : {&playingMode, &chordMode, &rootPosition, &autoStrum})
    addParameter(p, 0);
  setAllPortsCarryEvents();
}

void DrevikAutoChordImmediateRefreshModule::initialize(std::istream& text) {
  immediateRefresh = true;
  DrevikAutoChordModule::initialize(text);
}

void DrevikAutoChordModule::process(int frames) {
  // Fetched anew for each block; the sending methods use it without a check, so they may run only
  // when it is non-null.
  out = outputEvents(1);
  const MidiEventBuffer* in = inputEvents(1);
  if (out && playingMode.getMidiInt() != lastPlayingMode) switchPlayingMode();
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  for (uint64_t i = 0; in && out && i < in->size() && in->at(i).time < end; ++i) {
    if (playingMode.getMidiInt() == kKeyboard) keyboardEvent(in->at(i));
    else chordEvent(in->at(i));
  }
  sampleTime += frames;
}

// Into or out of Keyboard mode the keys held stay the chord keys; everything sounding stops.
void DrevikAutoChordModule::switchPlayingMode() {
  const int mode = playingMode.getMidiInt();
  if (mode == kKeyboard || lastPlayingMode == kKeyboard) {
    // Saved before clearKeys wipes heldKeys; only keys still down come back, so notes held by the
    // pedal alone are dropped.
    uint8_t kept[128] = {};
    std::copy(heldKeys + kLowestChordNote, heldKeys + kHighestKey + 1, kept + kLowestChordNote);
    clearKeys();
    std::memset(outputChord, 0, sizeof outputChord);
    heldCount = 0;
    for (int n = kLowestChordNote; n <= kHighestKey; ++n) {
      heldKeys[n] = soundingKeys[n] = kept[n];
      heldCount += kept[n] ? 1 : 0;
    }
    out->insert(0, 0xB0, kAllSoundOff, 0);
    // The sustain state stated again after the all-sound-off, where Keyboard mode passes the
    // pedal on (the other modes keep it to themselves).
    if (mode == kKeyboard && pedalDown()) out->insert(0, 0xB0, kSustain, sustainValue);
    fingerChord = false;
  }
  if (mode != kKeyboard) {
    for (const int first : {24, 72})
      for (int n = first; n <= first + 12; ++n) out->insert(0, kNoteOn, static_cast<uint8_t>(n), 0);
  }
  lastPlayingMode = mode;
}

void DrevikAutoChordModule::keyboardEvent(const MidiEvent& e) {
  forward(e);
  const int kind = e.status & 0xF0;
  if (kind == 0xB0 && e.data1 == kSustain) sustainValue = e.data2;
  else if (kind == 0xB0 && e.data1 == kAllSoundOff) sustainValue = 0;
  const int n = e.data1;
  if (n < kLowestChordNote || n > kHighestKey) return;
  // Only a key not yet held adds to the count, so a repeated note-on cannot raise it twice.
  if (is_note_on(e) && heldKeys[n] == 0) {
    ++heldCount;
    heldKeys[n] = e.data2;
  } else if (is_note_off(e) && heldKeys[n] != 0) {
    heldKeys[n] = 0;
    heldCount = std::max(heldCount - 1, 0);
  }
}

void DrevikAutoChordModule::chordEvent(const MidiEvent& source) {
  MidiEvent e = source;
  // emitChord may restrike the lowest note with a release's velocity, so a weak release on channel
  // 1 counts as 64.
  if (e.status == 0x80 && e.data2 < 64) e.data2 = 64;
  const double t = sampleTime + e.time;
  if ((e.status & 0xF0) == 0xB0) {
    if (controller(e)) forward(e);
  } else if (is_note_class(e) && in_keys(e.data1)) {
    chordKey(e, t);
  } else {
    if (is_note_on(e)) {
      // The old pedal-held chord must be released before the new one is sent, or notes common to
      // both might not start again.
      if (clearPending) {
        emitSilence(e, t);
        clearPending = false;
      }
      send(e, t, true);
    }
    forward(e);
  }
}

// Answers whether the controller goes on.
bool DrevikAutoChordModule::controller(const MidiEvent& e) {
  // With the pedal up, all-notes-off clears everything too. outputChord can be wiped without
  // sending releases because the controller itself is passed on.
  if (e.data1 == kAllSoundOff || (e.data1 == kAllNotesOff && !pedalDown())) {
    sustainValue = 0;
    clearKeys();
    std::memset(outputChord, 0, sizeof outputChord);
    heldCount = 0;
    return true;
  }
  if (e.data1 == kAllNotesOff) {
    // With the pedal down the chord goes on sounding, and the next new key starts a fresh chord
    // instead of adding to it.
    newChordPending = true;
    return false;
  }
  if (e.data1 != kSustain) return true;
  if (e.data2 == 0 && pedalDown()) {
    sustainValue = 0;
    bool wasSounding = false;
    for (int n = 0; n < 128; ++n) wasSounding = wasSounding || soundingKeys[n] != 0;
    // Lifting the pedal drops the notes it alone held. If keys are still down, nothing is sent
    // until a later event calls for it.
    std::memcpy(soundingKeys, heldKeys, sizeof soundingKeys);
    if (heldCount == 0 && wasSounding) send(e, sampleTime + e.time, false);
  } else {
    sustainValue = e.data2;
  }
  return false;
}

// Updates the key tables, then decides whether the chord goes out now. With the pedal up a
// released key leaves both tables; with it down the key leaves heldKeys only.
void DrevikAutoChordModule::chordKey(const MidiEvent& e, double t) {
  const int n = e.data1;
  const bool on = is_note_on(e);
  if (on) {
    if (heldKeys[n] == 0) {
      if (newChordPending) {
        clearKeys();
        heldCount = 0;
        // With auto strum the old chord stops now; otherwise chordEvent silences it at the next
        // trigger.
        if (autoStrumOn()) emitSilence(e, t);
        else clearPending = true;
        newChordPending = false;
      }
      ++heldCount;
    }
    soundingKeys[n] = heldKeys[n] = e.data2;
    keyOnTime[n] = t;
  } else if (!pedalDown()) {
    if (heldKeys[n] != 0) {
      heldCount = std::max(heldCount - 1, 0);
      heldKeys[n] = 0;
    }
    soundingKeys[n] = 0;
    keyOnTime[n] = 0.0;
  } else if (heldKeys[n] != 0) {
    heldKeys[n] = 0;
    if (--heldCount <= 0) {
      heldCount = 0;
      newChordPending = true;
    }
  }
  int active = 0;
  for (int k = kLowestKey; k <= kHighestKey; ++k) active += soundingKeys[k] ? 1 : 0;
  // Sample counts over the rate give seconds: at 48000 Hz, 2400 samples after a chord is 0.05 s
  // and recent, 4800 is 0.1 s and not.
  const bool recent = (t - lastChordTime) / samplingRate <= kRecentChord;
  if (on) {
    if (recent || immediateRefresh || autoStrumOn()) send(e, t, autoStrumOn());
    lastVelocity = e.data2;
    lastNote = static_cast<uint8_t>(n);
  } else if (immediateRefresh || (active > 0 && recent)) {
    send(e, t, true);
  } else if (active == 0 && (autoStrumOn() || !pedalDown())) {
    send(e, t, false);
  }
}

// heldCount and outputChord are left to the caller: chordKey needs outputChord intact so that
// emitSilence can still release those notes.
void DrevikAutoChordModule::clearKeys() {
  std::memset(soundingKeys, 0, sizeof soundingKeys);
  std::memset(heldKeys, 0, sizeof heldKeys);
  std::fill(std::begin(keyOnTime), std::end(keyOnTime), 0.0);
}

void DrevikAutoChordModule::send(const MidiEvent& e, double t, bool retrigger) {
  Chord chord = {};
  buildChord(chord, e);
  const MidiEvent voiced = voiceChord(chord, e);
  emitChord(chord, voiced, t, retrigger);
}

void DrevikAutoChordModule::emitSilence(const MidiEvent& r, double t) {
  const Chord none = {};
  emitChord(none, r, t, false);
}

void DrevikAutoChordModule::buildChord(Chord& chord, const MidiEvent& e) {
  int count = 0, lowest = -1, highest = -1, sum = 0;
  for (int n = kLowestChordNote; n <= kHighestKey; ++n) {
    if (!soundingKeys[n]) continue;
    ++count;
    if (lowest < 0) lowest = n;
    highest = n;
  }
  if (count == 0) {
    fingerChord = false;
    return;
  }
  for (int n = lowest; n <= highest; ++n) sum += soundingKeys[n];
  const int span = highest - lowest;
  const bool noted = is_note_on(e);
  const int pc = highest % 12;
  // Roots Db and Gb have their minor key three below, so a span of 3 counts as close there if the
  // key two below is up: 46 with 49 gives 49, 52, 56.
  const bool few = span <= 2 || (span == 3 && count <= 3 && (pc == 1 || pc == 6) &&
                                 soundingKeys[highest - 2] == 0);
  if (few) {
    fingerChord = true;
    const auto v = static_cast<uint8_t>(noted ? e.data2 : static_cast<int>(sum / float(count)));
    const int r = highest > kHighRoot ? highest - 12 : highest;
    chord[r] = chord[r + 7] = v;
    // Keys 50, 51 and 52 give root 52, third 55, fifth 59 and seventh 62. The lookup in
    // soundingKeys lets key 39 count for root 40, though the scan above starts at 40.
    chord[soundingKeys[minor_key(highest)] ? r + 3 : r + 4] = v;
    if (soundingKeys[seventh_key(highest)]) chord[r + 10] = v;
  } else if (count == 2) {
    fingerChord = true;
    const auto v = static_cast<uint8_t>(noted ? e.data2 : static_cast<int>(sum * 0.5f));
    // Keys 45 then 52 give 45, 49, 52; on equal times the lower key is the root.
    int root = keyOnTime[highest] < keyOnTime[lowest] ? highest : lowest;
    // Three semitones apart, the pair is itself a minor third: 45 and 48 give 45, 48, 52 whichever
    // came first.
    if (span == 3) root = lowest;
    if (root > kHighRoot) root -= 12;
    chord[root] = chord[root + 7] = v;
    chord[span == 3 ? root + 3 : root + 4] = v;
  } else {
    fingerChord = false;
    std::copy(soundingKeys + kLowestChordNote, soundingKeys + kHighestKey + 1,
              chord + kLowestChordNote);
  }
}

// Places the chord on the neck: its lowest note at or above the position's start and not above
// its limit. The copy of the event follows its note when that moves.
MidiEvent DrevikAutoChordModule::voiceChord(Chord& chord, const MidiEvent& e) const {
  MidiEvent voiced = e;
  int notes = 0;
  for (int n = 0; n < 128; ++n) notes += chord[n] ? 1 : 0;
  const int mode = chordMode.getMidiInt();
  if (notes < 3 || playingMode.getMidiInt() == kKeyboard || mode == kDropLowest) return voiced;
  const bool open = mode == kOpenRoot || mode == kOpenLowest;
  const int p = open ? 0 : rootPosition.getMidiInt();
  // start to limit spans at least twelve notes, so octave shifts can always bring the lowest note
  // inside: p = 3 gives 44 to 55.
  const int start = p == 0 ? kLowestChordNote : 41 + p;
  const int limit = open ? 51 : 52 + p;
  int place = e.data1 < 128 && chord[e.data1] ? e.data1 : -1;  // where the event's note went
  int low = -1;
  for (int n = kLowestChordNote; n < start && low < 0; ++n)
    if (chord[n]) low = n;
  if (low >= 0) {
    // Runs downward so that a lifted note lands where the loop has already been and is not lifted
    // twice. Notes above 59 stay, and where two meet the larger velocity is kept.
    for (int k = kHighRoot; k >= low; --k) {
      if (!chord[k]) continue;
      chord[k + 12] = std::max(chord[k + 12], chord[k]);
      chord[k] = 0;
      if (place == k) place = k + 12;
    }
  }
  int j = start;
  while (j <= kHighestKey && !chord[j]) ++j;
  if (j <= kHighestKey && j > limit) {
    // Rounds up to whole octaves: with limit 55, j = 56 gives (1 + 11) / 12 = 1, so 56, 60, 63
    // become 44, 48, 51.
    const int shift = -12 * ((j - limit + 11) / 12);
    for (int n = j; n <= kHighestKey; ++n) {
      if (!chord[n]) continue;
      chord[n + shift] = chord[n];
      chord[n] = 0;
      if (place == n) place = n + shift;
    }
  }
  if (place >= 0) voiced.data1 = static_cast<uint8_t>(place);
  return voiced;
}

// Sends note-ons for the differences, velocity 0 as release, and keeps outputChord in step. If no
// note starts, a struck finger chord or a retrigger restrikes the lowest one.
void DrevikAutoChordModule::emitChord(const Chord& chord, const MidiEvent& r, double t,
                                      bool retrigger) {
  const bool struck = is_note_on(r);
  const auto note = [&](int n, int v) {
    out->insert(r.time, kNoteOn, static_cast<uint8_t>(n), static_cast<uint8_t>(v));
  };
  bool fresh = false;
  int lowest = -1;
  for (int n = kLowestChordNote; n <= kHighestKey; ++n) {
    const uint8_t p = outputChord[n], c = chord[n];
    if (c && lowest < 0) lowest = n;
    if (p != c) {
      note(n, c);
      outputChord[n] = c;
      fresh = fresh || (c > 0 && p == 0);
    } else if (c > 0 && struck && r.data1 == n) {
      // The struck note already sounds at this velocity, so the tables show no change; a release
      // and a new note-on start it again.
      note(n, 0);
      note(n, c);
      fresh = true;
    }
  }
  if (fresh) {
    lastChordTime = t;
  } else if (lowest >= 0 && ((struck && fingerChord) || retrigger)) {
    // The table keeps the velocity that sounds.
    outputChord[lowest] = r.data2 ? r.data2 : lastVelocity;
    note(lowest, 0);
    note(lowest, outputChord[lowest]);
    lastChordTime = t;
  }
}

void DrevikAutoChordModule::forward(const MidiEvent& e) {
  out->insert(e.time, e.status, e.data1, e.data2, e.spare, e.value);
}
