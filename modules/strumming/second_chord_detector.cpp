/*
 * Adapts the base chord detector to a second chain that has a playing mode. Outside Keyboard mode
 * most calls go straight to the base class; in Keyboard mode each string follows its own key, so a
 * release stops or pulls off single strings. The keyboard record holds, per string, the note a
 * legato note replaced, and is shared with the voicing step through fillVoicingInputs(). A mode
 * change is settled at the start of process(), before the base class handles the block.
 */
#include "modules/strumming/second_chord_detector.h"

#include <cstdlib>
#include <cstring>

namespace {

using namespace strings;

// A released note this close to the note a legato note replaced pulls off to it.
constexpr int kPullOffReach = 2;

}  // namespace

void Drevik2ChordDetectorModule::initialize(std::istream&) {
  secondChain = true;
  setVariant(2);
  playingModeParameter.init(kPlayingModeId, kKeyboard, "playing_mode", "Keyboard", "Guitarist",
                            "Loops", nullptr);
  // A stored mode other than Keyboard therefore counts as a change in the first process() call.
  lastPlayingMode = kKeyboard;
  registerParameters({kSecondChordModeId, kSecondAutoStrumId, kSecondRootPositionId},
                     &playingModeParameter);
}

bool Drevik2ChordDetectorModule::usesDetectionDelay() const {
  return keyboardMode() || (playingMode() == kGuitarist && autoStrumOn());
}

bool Drevik2ChordDetectorModule::openModeShown() const {
  return !keyboardMode() && DrevikChordDetectorModule::openModeShown();
}

void Drevik2ChordDetectorModule::parameterChanged(int parameterId, int reason) {
  DrevikChordDetectorModule::parameterChanged(parameterId, reason);
  if (parameterId == kPlayingModeId && reason != 0) {
    keyboard.legatoFlag.fill(0);
    hammerActive = false;
  }
}

void Drevik2ChordDetectorModule::process(int frames) {
  if (playingMode() != lastPlayingMode) switchPlayingMode();
  DrevikChordDetectorModule::process(frames);
  // Advanced after the block, so during processing it holds the time at which the block began, in
  // seconds.
  keyboard.blockTime += static_cast<double>(frames) / samplingRate;
}

// Into or out of Keyboard mode the held notes are let go under the rules of the mode they were
// played in.
void Drevik2ChordDetectorModule::switchPlayingMode() {
  const int next = playingMode();
  if (next == kKeyboard || lastPlayingMode == kKeyboard) {
    // This runs ahead of the base process(), so the output is fetched here for the note offs. The
    // parameter is set back for the duration because the overrides called below ask it for the
    // mode.
    out = outputEvents(1);
    playingModeParameter.setMidiInt(lastPlayingMode);
    if (sustainDown) {
      // The pedal is lifted so that the notes are really let go, then pressed again so that
      // sustainDown still matches the player's foot.
      sustainPedal(false, 0);
      allNotesOff(0);
      sustainPedal(true, 0);
    } else {
      allNotesOff(0);
    }
    playingModeParameter.setMidiInt(next);
  }
  lastPlayingMode = next;
}

void Drevik2ChordDetectorModule::fillVoicingInputs(VoicingInputs& inputs) {
  DrevikChordDetectorModule::fillVoicingInputs(inputs);
  inputs.secondRules = true;
  // Null tells the voicing step that Keyboard rules are off; otherwise it gets this module's own
  // record, not a copy.
  inputs.keyboard = keyboardMode() ? &keyboard : nullptr;
}

void Drevik2ChordDetectorModule::noteOn(int note, uint8_t velocity) {
  // Tested before the base call, while heldVelocity still shows the state before this note on; a
  // repeat of a held note keeps its assignment.
  if (note >= kLowestPlayedNote && heldVelocity[note] == 0) keyboard.assigned[note] = 0;
  DrevikChordDetectorModule::noteOn(note, velocity);
}

void Drevik2ChordDetectorModule::noteOff(int note, uint32_t t) {
  const bool held = note >= kLowestPlayedNote && heldVelocity[note] != 0;
  keyboard.assigned[note] = 0;
  if (!held || !keyboardMode() || sustainDown) {
    DrevikChordDetectorModule::noteOff(note, t);
    return;
  }
  // The note must leave the held set first, because keyboardRelease() derives the silence test and
  // the chord display from what is still held.
  removeHeld(note);
  keyboardRelease(note, floor.later(static_cast<int>(t)));
  hammerActive = false;
}

// A released note stops its string, or pulls off to the note its legato note replaced; the
// lowest string left becomes the bass.
void Drevik2ChordDetectorModule::keyboardRelease(int n, int t) {
  for (int i = 0; i < kStringCount; ++i) {
    if (stringNote[i] != n) continue;
    const int previous = keyboard.legatoPrevious[i];
    const int distance = std::abs(n - previous);
    // With 62 played legato over 60, releasing 62 stops it and sounds 60 again at the legato
    // velocity. Over 57 the distance is 5, so the string just stops. After a pull-off the string
    // holds the earlier note itself, so its release gives distance 0 and ends the string.
    if (keyboard.legatoFlag[i] && distance >= 1 && distance <= kPullOffReach) {
      const uint8_t v = keyboard.legatoVelocity[i];
      stringEvent(t, i, 0x80, n, 0);
      stringEvent(t, i, 0x90, previous, v);
      stringNote[i] = previous;
      command(t, kLegatoString + i, v);
    } else {
      if (n == previous) keyboard.legatoFlag[i] = 0;
      stringEvent(t, i, 0x80, n, 0);
      stringNote[i] = -1;
    }
  }
  // A note that has been released can no longer be pulled off to.
  for (int i = 0; i < kStringCount; ++i)
    if (keyboard.legatoFlag[i] && keyboard.legatoPrevious[i] == n) keyboard.legatoFlag[i] = 0;
  if (heldCount == 0) silenceStrings(t);
  // Scans from the highest index down and stops at the first sounding string. s * 17 is s * 16 +
  // s, the packing of sendBassInfo() with the same string as alternate and bass: string 5 gives
  // 85.
  for (int s = kStringCount - 1; s >= 0; --s) {
    if (stringNote[s] < 0) continue;
    bassString = alternateString = s;
    bassNote = alternateNote = stringNote[s];
    command(t, kBassStrings, s * 17);
    command(t, kAlternateBassNote, stringNote[s]);
    command(t, kPluckedString, s);
    break;
  }
  overrideString = -1;
  updateFretDisplay();
  const PlayedNoteSet set = PlayedNoteSet::fromHeld(heldVelocity);
  updateChordDisplay(tables.movable.lookup(set.mask), set.notes[0], set.mask);
}

void Drevik2ChordDetectorModule::sustainPedal(bool down, uint32_t t) {
  // Strings sounding only through the pedal are stopped here, before the base call; those whose
  // key is still down keep ringing.
  if (!down && sustainDown && keyboardMode()) {
    const int at = floor.later(static_cast<int>(t));
    for (int i = 0; i < kStringCount; ++i) {
      if (stringNote[i] < 0 || heldVelocity[stringNote[i]] != 0) continue;
      stringEvent(at, i, 0x80, stringNote[i], 0);
      stringNote[i] = -1;
    }
  }
  DrevikChordDetectorModule::sustainPedal(down, t);
}

void Drevik2ChordDetectorModule::allNotesOff(uint32_t t) {
  // Cleared before the base call, so no legato record outlives the notes it refers to.
  keyboard.legatoFlag.fill(0);
  std::memset(keyboard.assigned, 0, sizeof keyboard.assigned);
  DrevikChordDetectorModule::allNotesOff(t);
}

// The strummer of this chain plays the alternate bass note itself.
void Drevik2ChordDetectorModule::sendBassInfo(int t, uint8_t) {
  if (keyboardMode()) return;
  // The alternate string sits in the upper four bits, the bass string in the lower four.
  command(t, kBassStrings, alternateString * 16 + bassString);
  command(t, kAlternateBassNote, alternateNote);
}

void Drevik2ChordDetectorModule::sendChordCommand(int t, int changed, int played,
                                                  int firstPlayed, int highest) {
  if (!keyboardMode()) {
    DrevikChordDetectorModule::sendChordCommand(t, changed, played, firstPlayed, highest);
    return;
  }
  if (commandPending) {
    sendPending(t);
  } else {
    for (int i = 0; i < kStringCount; ++i) {
      const int note = stringNote[i];
      const uint8_t v = note >= 0 ? heldVelocity[note] : 0;
      // A pluck wins over a legato request on the same string. Both are cleared after use, so the
      // next chord does not repeat them; a silent string sends velocity 0.
      if (keyboard.pluckRequest[i]) command(t, kPluckString + i, v);
      else if (keyboard.legatoRequest[i]) command(t, kLegatoString + i, v);
      keyboard.pluckRequest[i] = keyboard.legatoRequest[i] = 0;
    }
  }
  chordStrummed = true;
}
