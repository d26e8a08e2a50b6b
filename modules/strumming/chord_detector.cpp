/*
 * Turns the notes held on one channel into guitar voicings on six string channels. process walks
 * the block's events in time order and runs a countdown between them; note and command handlers
 * start it, and its expiry leads to detectChord, which asks ChordVoicer for a shape. emitVoicing
 * then compares the shape with stringNote, the record of what sounds on each string (-1 for
 * silence), and sends the differences, followed by bass information and a strum, hammer or pluck
 * command. The display parameters are worked out from the same record. The virtual handlers and
 * the secondChain flag let a derived detector change these rules.
 */
#include "modules/strumming/chord_detector.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "modular/module_record.h"
#include "platform/diagnostic_lines.h"

namespace {

using namespace strings;

constexpr int kSettableOnly = 0x5;
constexpr int kChordNameCapacity = 128;
// Leaves room in the 128-byte buffer for a slash, three more characters and the terminator: 123 +
// 1 + 3 + 1 = 128.
constexpr int kChordNameLongest = 123;
// Rows 0 to 4 of a string's display hold fret positions, so 5 and 6 are free to mean a silent
// string and a fret beyond the diagram.
constexpr int kNotPlayedRow = 5;
constexpr int kBeyondRow = 6;
// Starting value for the search for the lowest fret. It must exceed every real fret, and it
// remains when no string sounds.
constexpr int kNoString = 1000;
// The string index 0-5 is added to this controller number, so the six strings take six consecutive
// controllers.
constexpr int kHammerController = kLegatoString;
// A lone string's pluck value stays 0 below this share of full velocity and follows a steep power
// curve above it: 114 gives 0, 115 gives 17 and 127 gives 127.
constexpr float kPluckShare = 0.9f;
constexpr int kPluckCurve = 20;

bool is_open_mode(int mode) { return mode == kOpenRoot || mode == kOpenLowest; }

}  // namespace

// The chord display's lines leave through the diagnostic ring: the blocks print them, and a
// standard output nobody reads must not stop a block.
void DrevikChordDetectorModule::initialize(std::istream&) {
  diagnostic_lines_start();
  setVariant(1);
  registerParameters({kChordModeId, kAutoStrumId, kRootPositionId}, nullptr);
}

void DrevikChordDetectorModule::registerParameters(const ModeIds& ids,
                                                   EnumParameter* playingMode) {
  for (int i = 0; i < kStringCount; ++i) {
    displayString[i].init(kDisplayStringId + i, 0.0f, 6.0f, 5.0f,
                          ("DisplayString" + std::to_string(i)).c_str(), parameter_unit::Midi);
    addParameter(&displayString[i], kDisplayFlags);
  }
  detectionTime.init(kDetectionTimeId, 0.001f, 0.05f, 0.025f, "chord_detection_time",
                     parameter_unit::Seconds);
  addParameter(&detectionTime, 0);
  chordMode.init(ids.chordMode, kMovableRoot, "chord_mode", "Movable-Root", "Movable-Lowest",
                 "Open-Root", "Open-Lowest", "Drop-Lowest", "Powerchord", nullptr);
  addParameter(&chordMode, 0);
  autoHammerOn.init(kAutoHammerOnId, 0.0f, 1.0f, 1.0f, "auto_hammer_on", parameter_unit::OnOff);
  addParameter(&autoHammerOn, 0);
  autoStrum.init(ids.autoStrum, 0.0f, 1.0f, 0.0f, "auto_strum", parameter_unit::OnOff);
  addParameter(&autoStrum, 0);
  rootPosition.init(ids.rootPosition, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret",
                    "4th Fret", "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
  addParameter(&rootPosition, 0);
  if (playingMode) addParameter(playingMode, 0);
  lowestFret.init(kLowestFretId, 0.0f, 25.0f, 25.0f, "DisplayLowestFret", parameter_unit::Midi);
  addParameter(&lowestFret, kDisplayFlags);
  chordName.init(kChordNameId, kChordNameCapacity, "", "");
  addParameter(&chordName, kDisplayFlags);
  // updateChordDisplay sets this by index, so the order of the texts matters: 0 nothing omitted, 1
  // the third, 2 both, 3 the fifth.
  omitInfo.init(kOmitInfoId, 0, "chord_omit_info", "", "Omit 3", "Omit 3 & 5", "Omit 5", nullptr);
  addParameter(&omitInfo, kDisplayFlags);
  matchingInfo.init(kMatchingInfoId, 0, "chord_matching_info", "Match", "No Match", nullptr);
  addParameter(&matchingInfo, kDisplayFlags);
  // Reads chordMode through openModeShown, so chordMode has to be initialized before this. The
  // value is inverted: 0 while an open mode is shown, 1 otherwise.
  openModeInfo.init(kOpenModeInfoId, 0.0f, 1.0f, openModeShown() ? 0.0f : 1.0f, "",
                    parameter_unit::Midi);
  addParameter(&openModeInfo, kDisplayFlags);
  chordIntInfo.init(kChordIntInfoId, 0.0f, 100000000.0f, 0.0f, "chord_int_info",
                    parameter_unit::Midi);
  addParameter(&chordIntInfo, kDisplayFlags);
  rockOpenGParameter = make_direct_parameter(kRockOpenGId, "use_rock_open_g", 0.0f, 0.0f, 1.0f);
  addParameter(&rockOpenGParameter, kSettableOnly);
  setAllPortsCarryEvents();
}

bool DrevikChordDetectorModule::openModeShown() const {
  return is_open_mode(chordMode.getMidiInt());
}

// A chord mode change with reason 0 leaves openModeInfo as it is; otherwise it is reported only
// when its value differs. The open G switch is copied into a plain flag that emitVoicing reads.
void DrevikChordDetectorModule::parameterChanged(int parameterId, int reason) {
  if (parameterId == chordMode.getId() && reason != 0) {
    const float info = openModeShown() ? 0.0f : 1.0f;
    if (openModeInfo.getValue() != info) setReported(openModeInfo, info);
  }
  if (parameterId == kRockOpenGId) rockOpenG = rockOpenGParameter.getValue() > 0.5f;
}

// Answers whether the peer's type key begins with kPeerKey. The terminator is left out of the
// comparison, so longer keys with this beginning match too; a null peer or key gives false.
bool DrevikChordDetectorModule::request(int code, va_list* args) {
  if (code != kCapabilityPointer) return false;
  const ModuleRecord* peer = va_arg(*args, ModuleRecord*);
  static constexpr char kPeerKey[] = "drevik_midi_to_cv";
  return peer && peer->type_key && std::strncmp(peer->type_key, kPeerKey, sizeof kPeerKey - 1) == 0;
}

// The fraction of a sample is cut off: 0.025 s at 44100 Hz is 1102.5, which gives 1102.
int DrevikChordDetectorModule::detectionSamples() const {
  return static_cast<int>(detectionTime.getValue() * static_cast<float>(samplingRate));
}

void DrevikChordDetectorModule::process(int frames) {
  out = outputEvents(1);
  const MidiEventBuffer* in = inputEvents(1);
  const uint32_t end = frames > 0 ? static_cast<uint32_t>(frames) : 0;
  uint32_t previous = 0;
  for (uint64_t i = 0; in && i < in->size() && in->at(i).time < end; ++i) {
    const MidiEvent& e = in->at(i);
    // Runs the countdown up to this event before handling it, so a detection due at or before the
    // event's time sees the notes as they were. The unsigned difference needs events in ascending
    // time.
    advanceTimer(previous, e.time - previous);
    previous = e.time;
    handle(e);
  }
  // Covers the stretch from the last event to the block's end; what is left of the countdown
  // carries over to the next block.
  advanceTimer(previous, end - previous);
  floor.endBlock(frames);
  if (out) sort_string_output(*out);
}

void DrevikChordDetectorModule::handle(const MidiEvent& e) {
  const int channel = e.channel() + 1;
  if (channel == kPlayedNoteChannel) {
    // A data byte above 127 is no note: it would index past the held-note table.
    if (is_note_event(e) && e.data1 > 127) return;
    if (is_note_on(e)) noteOn(e.data1, e.data2);
    else if (is_note_off(e)) noteOff(e.data1, e.time);
    else if (is_controller(e, kAllNotesOff)) allNotesOff(e.time);
    else if (is_controller(e, kAllSoundOff)) {
      // The pedal has to go up first: with it down, the detection that follows the last release
      // would leave the strings sounding.
      sustainPedal(false, e.time);
      allNotesOff(e.time);
    } else if (is_controller(e, kSustainPedal)) {
      sustainPedal(pedal_down(e.data2), e.time);
    }
  } else if (channel == kCommandChannel) {
    const bool upstream = (e.status & 0xF0) == 0xB0 &&
                          ((e.data1 >= kFirstUpstreamCommand && e.data1 <= kLastUpstreamCommand) ||
                           e.data1 == kCancelPlucks);
    if (upstream) handleCommand(e);
    else passOn(e);
  } else if (channel == kKeyswitchChannel) {
    // Keyswitches go out at their own time without the detection delay, even where the second
    // chain leaves its tracker state alone.
    if (!secondChain) KeyswitchTracker::update(keyswitchState, e);
    if (out) out->append(e);
  }
}

// With auto strum the first command of a chord waits for the chord's voicing.
void DrevikChordDetectorModule::handleCommand(const MidiEvent& e) {
  // Starting an idle timer also clears commandPending, so a command left over from an earlier
  // detection does not keep this one from being held back.
  if (detectionTimer == 0) startTimer();
  if (!commandPending && usesDetectionDelay() && e.data1 != kCancelPlucks) {
    pendingController = e.data1;
    pendingValue = e.data2;
    commandPending = true;
    // The wait begins anew at the command. With a wait of 1200 samples, a chord begun 400 samples
    // earlier is detected 1200 after the command, not 800.
    detectionTimer = static_cast<unsigned>(detectionSamples());
  } else {
    passOn(e);
  }
  chordStrummed = true;
}

// The delay equals the wait startTimer sets, one sample without detection delay, so a passed-on
// command does not overtake a detection started at the same moment.
void DrevikChordDetectorModule::passOn(const MidiEvent& e) {
  const uint32_t delay = usesDetectionDelay() ? static_cast<uint32_t>(detectionSamples()) : 1;
  if (out) out->insert(e.time + delay, e.status, e.data1, e.data2, e.spare, e.value);
}

// A running countdown is not restarted, so notes that arrive during the wait join the detection
// begun by the first of them.
void DrevikChordDetectorModule::startTimer() {
  if (detectionTimer != 0) return;
  detectionTimer = usesDetectionDelay() ? static_cast<unsigned>(detectionSamples()) : 1;
  commandPending = false;
  pendingController = kStrumDown;
}

// Here t is the start of the span and the detection falls inside it: t = 100 with 30 samples left
// and a span of 50 fires at 130. A span equal to the remainder fires too.
void DrevikChordDetectorModule::advanceTimer(uint32_t t, uint32_t span) {
  if (detectionTimer == 0) return;
  if (span < detectionTimer) {
    detectionTimer -= span;
    return;
  }
  const uint32_t te = t + detectionTimer;
  if (chordChanged || heldCount == 0) {
    detectChord(te);
    // Cleared after detectChord because emitVoicing reads the flag to decide whether a chord
    // command goes out.
    chordChanged = false;
  } else if (commandPending) {
    // The held notes are the same as at the last detection, so the waiting command is sent without
    // voicing the chord again.
    sendPending(static_cast<int>(te));
  } else if (!unchangedVoicing &&
             static_cast<uint32_t>(static_cast<int>(te) - floor.last()) < samplingRate / 10) {
    detectChord(te);
  }
  detectionTimer = 0;
}

// A velocity of 0 in the table means "not held", so a repeated note-on for a held note is ignored
// and heldCount counts each note once.
void DrevikChordDetectorModule::noteOn(int note, uint8_t velocity) {
  if (heldVelocity[note] != 0 || note < kLowestPlayedNote) return;
  if (!chordChanged) {
    chordChanged = true;
    pendingValue = velocity;
  }
  hammerActive = false;
  startTimer();
  heldVelocity[note] = velocity;
  // The first note of a new chord clears the strummed mark; without detection delay,
  // sendChordCommand stays silent until a command sets it again.
  if (++heldCount == 1) chordStrummed = false;
}

void DrevikChordDetectorModule::noteOff(int note, uint32_t t) {
  if (note < kLowestPlayedNote || heldVelocity[note] == 0) {
    hammerActive = false;
    return;
  }
  // Done before the cases below, so heldCount there means the notes still held.
  removeHeld(note);
  const int at = floor.later(static_cast<int>(t));
  const int h = hammer.string;
  // Pull-off: if the hammered string still sounds the released note, it returns to its former note
  // at once, without a new detection. With 60 before and 62 hammered, releasing 62 sends its
  // note-off and then a note-on for 60.
  if (chordStrummed && hammerActive && stringNote[h] == note) {
    stringNote[h] = hammer.previousNote;
    stringEvent(at, h, 0x80, note, 0);
    stringEvent(at, h, 0x90, hammer.previousNote, hammer.pullVelocity);
    command(at, kHammerController + h, hammer.pullVelocity);
    updateFretDisplay();
  } else if (customShapeUsed && heldCount == 1 && !sustainDown) {
    twoStringRelease(note, at);
  } else {
    startTimer();
  }
  hammerActive = false;
}

// One of the two strings of a custom two-note chord lets go: the other one is all that sounds.
void DrevikChordDetectorModule::twoStringRelease(int note, int t) {
  int sounding = 0;
  for (int s : stringNote) sounding += s >= 0 ? 1 : 0;
  if (sounding != 2) return;
  for (int i = 0; i < kStringCount; ++i) {
    if (stringNote[i] != note) continue;
    stringEvent(t, i, 0x80, note, 0);
    stringNote[i] = -1;
  }
  for (int s = 0; s < kStringCount; ++s) {
    if (stringNote[s] < 0) continue;
    bassString = alternateString = s;
    bassNote = alternateNote = stringNote[s];
    // Bass and alternate are the same string here, and s * 17 equals s * 16 + s, the packing
    // sendBassInfo uses: string 4 gives 68.
    command(t, kBassStrings, s * 17);
    command(t, kPluckedString, s);
    break;
  }
  overrideString = -1;
  updateFretDisplay();
}

// Repeated pedal positions do nothing. Lifting the pedal with no key held silences the strings
// directly instead of waiting for a detection.
void DrevikChordDetectorModule::sustainPedal(bool down, uint32_t t) {
  if (down == sustainDown) return;
  sustainDown = down;
  if (down) return;
  if (heldCount == 0) silenceStrings(floor.later(static_cast<int>(t)));
  updateFretDisplay();
}

// Goes through noteOff for each held note, so counting, pull-offs and the timer behave as with
// single releases. Notes below kLowestPlayedNote never enter the table.
void DrevikChordDetectorModule::allNotesOff(uint32_t t) {
  for (int note = 0; note < 128; ++note)
    if (heldVelocity[note] != 0) noteOff(note, t);
}

// Marks each stopped string as silent, so a second call sends no further note-offs.
void DrevikChordDetectorModule::silenceStrings(int t) {
  for (int i = 0; i < kStringCount; ++i) {
    if (stringNote[i] < 0) continue;
    stringEvent(t, i, 0x80, stringNote[i], 0);
    stringNote[i] = -1;
  }
}

void DrevikChordDetectorModule::fillVoicingInputs(VoicingInputs& inputs) {
  inputs.heldVelocity = heldVelocity;
  inputs.stringNote = stringNote;
  inputs.chordMode = chordMode.getMidiInt();
  inputs.rootPosition = rootPosition.getMidiInt();
  inputs.keyswitchVelocity = keyswitchState;
  inputs.commandPending = commandPending;
  inputs.sustainDown = sustainDown;
  inputs.samplingRate = samplingRate;
}

void DrevikChordDetectorModule::detectChord(uint32_t t) {
  matched = false;
  VoicingInputs inputs;
  fillVoicingInputs(inputs);
  inputs.detectionTime = t;
  const VoicingChoice choice = ChordVoicer(tables, inputs).choose();
  const ChordDefinition* d = choice.definition;
  const PlayedNoteSet& s = choice.set;
  if (choice.tableShape) {
    customShapeUsed = false;
    emitVoicing(t, s.velocity, *choice.tableShape, choice.offset, d);
    updateChordDisplay(d, s.notes[0], s.mask);
    matched = true;
  } else if (heldCount > 0) {
    const int at = floor.later(static_cast<int>(t));
    for (int i = 0; i < kStringCount; ++i) {
      // Marking the string silent makes emitVoicing strike it again even if the new shape puts the
      // same note there; without this the comparison would find no change.
      if (choice.stoppedNote[i] < 0 || stringNote[i] != choice.stoppedNote[i]) continue;
      stringEvent(at, i, 0x80, stringNote[i], 0);
      stringNote[i] = -1;
    }
    customShape = choice.customShape;
    matched = choice.matched;
    if (choice.hammerOn) {
      hammer = choice.hammer;
      // The two flags live differently: hammerPending ends with the voicing that sends the
      // hammer-on, while hammerActive stays for a later pull-off in noteOff.
      hammerPending = hammerActive = true;
    }
    if (choice.overrideString >= 0) overrideString = choice.overrideString;
    // A command already held back takes precedence over the pluck the voicer suggests.
    if (choice.pluckPending && !commandPending) {
      pendingController = choice.pluckController;
      pendingValue = choice.pluckVelocity;
      commandPending = true;
    }
    customShapeUsed = true;
    emitVoicing(t, s.velocity, customShape, 0, d);
    updateChordDisplay(d, s.notes[0], s.mask);
  } else {
    matched = true;
    const int at = floor.later(static_cast<int>(t));
    // With the pedal down the strings keep sounding after the last key is released; sustainPedal
    // silences them when it goes up.
    if (!sustainDown) {
      updateChordDisplay(nullptr, 0, 0);
      // Must be read before silenceStrings, which sets every string to -1.
      const bool alternateSilent = stringNote[alternateString] < 0;
      if (!secondChain) diagnostic_line("Hiding chord\n");
      silenceStrings(at);
      // The second chain's strummer may sound the alternate bass note on a string the chord
      // left silent.
      if (secondChain && alternateSilent)
        stringEvent(at, alternateString, 0x80, alternateNote, 0);
    }
    if (commandPending) sendPending(at);
  }
  const int matching = matched ? 0 : 1;
  if (matchingInfo.getMidiInt() != matching) setReported(matchingInfo, static_cast<float>(matching));
  if (!secondChain) diagnostic_line("Displaying chord name...\n");
  updateFretDisplay();
  if (!secondChain || heldCount == 0) updateChordDisplay(d, s.notes[0], s.mask);
}

// Works out the note of each string as fret plus open note plus offset, then sends note-offs and
// note-ons just for strings that differ from stringNote. The shape counts strings from 1, the
// arrays from 0, and index 5 is the bass end.
void DrevikChordDetectorModule::emitVoicing(uint32_t t, uint8_t velocity,
                                            const GuitarChordShape& shape, int offset,
                                            const ChordDefinition* definition) {
  static constexpr std::array<int, kStringCount> kRockOpenG{67, 59, 55, 50, 47, 43};
  const int at = floor.later(static_cast<int>(t));
  std::array<int, kStringCount> next{};
  int played = 0;
  for (int i = 0; i < kStringCount; ++i) {
    next[i] = shape.played(i + 1) ? shape.fret(i + 1) + kOpenNote[i] + offset : -1;
    played += next[i] >= 0 ? 1 : 0;
  }
  // Swaps the B at 59 for the D at 62 in the open G voicing, which still has its third in the B at
  // 47.
  if (rockOpenG && next == kRockOpenG) next[1] = 62;
  // highest ends as the largest index among the changed strings, and firstPlayed is the smallest
  // index that got a new note, or -1 if strings were only released.
  int changed = 0, highest = 0, firstPlayed = -1;
  for (int i = 0; i < kStringCount; ++i) {
    if (next[i] == stringNote[i]) continue;
    ++changed;
    highest = i;
    if (stringNote[i] >= 0) stringEvent(at, i, 0x80, stringNote[i], 0);
    if (next[i] >= 0) {
      stringEvent(at, i, 0x90, next[i], velocity);
      if (firstPlayed < 0) firstPlayed = i;
    }
    stringNote[i] = next[i];
  }
  unchangedVoicing = changed == 0;
  // Reads the new stringNote, so it has to follow the loop above, and it sets the alternate bass
  // that sendBassInfo sends next.
  findAlternateBass(shape, definition);
  sendBassInfo(at, velocity);
  floor.sent(at);
  int plucked = 0;
  // Counting down leaves the smallest played index in plucked. An override replaces it for this
  // one voicing.
  for (int i = kStringCount - 1; i >= 0; --i)
    if (shape.fret(i + 1) >= 0) plucked = i;
  command(at, kPluckedString, overrideString >= 0 ? overrideString : plucked);
  overrideString = -1;
  if (chordChanged) sendChordCommand(at, changed, played, firstPlayed, highest);
  hammerPending = false;
}

void DrevikChordDetectorModule::sendBassInfo(int t, uint8_t velocity) {
  // Packs both string indexes into one value: alternate string 4 and bass string 5 give 4 * 16 + 5
  // = 69.
  command(t, kBassStrings, alternateString * 16 + bassString);
  if (stringNote[alternateString] < 0) {
    // A silent alternate string gets a note-on and note-off at the same time, which conveys the
    // pitch without holding the note; stringNote stays -1.
    stringEvent(t, alternateString, 0x90, alternateNote, velocity);
    stringEvent(t, alternateString, 0x80, alternateNote, 0);
  }
}

// The command that goes with a new chord: the held-back one, a hammer-on, a pluck of a single
// added string or, with auto strum, a strum down.
void DrevikChordDetectorModule::sendChordCommand(int t, int changed, int played, int firstPlayed,
                                                 int highest) {
  if (usesDetectionDelay()) {
    if (commandPending) sendPending(t);
    else if (hammerPending) command(t, kHammerController + highest, hammer.velocity);
    else command(t, kStrumDown, pendingValue);
    chordStrummed = true;
    return;
  }
  // Without detection delay nothing is added when a command already stands in the output at this
  // time, or before the chord has been strummed once.
  if (!noCommandAt(t) || !chordStrummed) return;
  if (hammerPending) {
    command(t, kHammerController + highest, hammer.velocity);
  } else if (changed == 1 && played == 1 && firstPlayed >= 0) {
    const double w = pendingValue / 127.0;
    const int value = w >= kPluckShare ? static_cast<int>(127.0 * std::pow(w, kPluckCurve)) : 0;
    command(t, kHammerController + firstPlayed, value);
  }
}

void DrevikChordDetectorModule::findAlternateBass(const GuitarChordShape& shape,
                                                  const ChordDefinition* definition) {
  const int lowest = shape.lowestPlayedString();
  // The bass serves as its own alternate unless a fifth is found below. Inversions, and shapes
  // whose lowest string is not the root string, keep it that way.
  bassString = alternateString = lowest - 1;
  bassNote = alternateNote = stringNote[bassString];
  if (lowest != shape.rootString || (definition && definition->inversion != 0)) return;
  bool found = false;
  const int f = fifthAboveBass(definition, found);
  if (!found) return;
  const int b = bassString;
  if (b == 5) {
    if (stringNote[5] + f == stringNote[4]) {
      alternateString = 4;
    } else if (stringNote[4] < 0 && f != 8) {
      alternateString = 4;
    } else if (shape.playedStringCount() == kStringCount &&
               shape.fret(6) + kOpenNote[5] + f == shape.fret(4) + kOpenNote[3]) {
      alternateString = 3;
    } else {
      return;
    }
    alternateNote = bassNote + f;
  } else {
    // For a bass on a higher string the fifth is taken an octave down on the next string towards
    // the bass: 48 with a distance of 7 gives 43.
    alternateString = b + 1;
    alternateNote = bassNote - 12 + f;
  }
  // A note below the string's open pitch cannot be fretted, so the alternate falls back to the
  // bass itself.
  if (alternateNote < kOpenNote[alternateString]) {
    alternateString = bassString;
    alternateNote = bassNote;
  }
}

// Searches the sounding strings from the bass end for the first interval of 6, 7 or 8 semitones,
// octaves removed. A 7 is taken as it is. Otherwise, if one of the two lowest strings is silent, a
// definition with a fifth decides: a sounding 8 yields 7 when the chord is neither augmented nor
// altered at the fifth. The result counts only if found is true.
int DrevikChordDetectorModule::fifthAboveBass(const ChordDefinition* d, bool& found) const {
  int distance = 0;
  for (int i = kStringCount - 1; i >= 0 && distance == 0; --i) {
    if (stringNote[i] < 0) continue;
    const int interval = ((stringNote[i] - bassNote) % 12 + 12) % 12;
    if (interval >= 6 && interval <= 8) distance = interval;
  }
  if (distance == 7) {
    found = true;
    return 7;
  }
  found = distance != 0;
  int f = found ? distance : 7;
  if (d && d->hasFifth && (stringNote[5] < 0 || stringNote[4] < 0)) {
    found = true;
    f = d->triad == kAugmented || d->hasAlteration(kSharpFifth)    ? 8
        : d->triad == kDiminished || d->hasAlteration(kFlatFifth) ? 6
                                                                   : 7;
  }
  return f;
}

// The scan stops at the first event later than t, so it relies on the output being in time order
// up to there. Without an output buffer the answer is true.
bool DrevikChordDetectorModule::noCommandAt(int t) const {
  for (uint64_t i = 0; out && i < out->size() && static_cast<int>(out->at(i).time) <= t; ++i) {
    const MidiEvent& e = out->at(i);
    if (static_cast<int>(e.time) == t && (e.status & 0xF0) == 0xB0 &&
        e.data1 <= kLastUpstreamCommand)
      return false;
  }
  return true;
}

void DrevikChordDetectorModule::updateChordDisplay(const ChordDefinition* d, int lowest,
                                                   int mask) {
  char name[kChordNameCapacity] = "";
  int omit = 0;
  int p = 0;
  for (int i = kStringCount - 1; i >= 0; --i)
    if (stringNote[i] >= 0) {
      p = stringNote[i] % 12;
      break;
    }
  // The second detector shows the bass and the intervals of notes no chord names.
  int value = secondChain ? mask + p * 32768 : 0;
  if (d) {
    // The root lies bassOffset semitones below the lowest note: 64 with an offset of 4 gives 60,
    // pitch class 0. The loop keeps the remainder from going negative.
    int r = lowest - d->bassOffset;
    while (r < 0) r += 12;
    r %= 12;
    std::snprintf(name, sizeof name, "%.*s", kChordNameLongest, d->names[r].c_str());
    // Compares with the bass that actually sounds, so a voicing over another note than the root
    // gets a slash name.
    if (p != r) {
      const size_t used = std::strlen(name);
      std::snprintf(name + used, sizeof name - used, "/%s", kRootNames[p]);
    }
    // A chord without its fifth alone reads "Omit 5", without both "Omit 3 & 5".
    const bool noThird = d->triad == kNoThird;
    omit = !d->hasFifth ? (noThird ? 2 : 3) : (noThird ? 1 : 0);
    // With a mask below 2048 the three fields do not overlap, as the root stays below 16: mask 72
    // with root and bass 2 gives 72 + 4096 + 65536 = 69704. Such values are small enough for a
    // float to hold exactly.
    value = mask + r * 2048 + p * 32768;
  }
  if (!secondChain) diagnostic_line_number("Setting bit pattern to ", value, "\n");
  chordName.setText(name);
  omitInfo.setMidiInt(omit);
  chordIntInfo.setValue(static_cast<float>(value));
  reportParameter(&chordName);
  reportParameter(&omitInfo);
  reportParameter(&chordIntInfo);
}

void DrevikChordDetectorModule::updateFretDisplay() {
  int a = kNoString;
  for (int i = 0; i < kStringCount; ++i) {
    const int fret = stringNote[i] - kOpenNote[i];
    if (stringNote[i] >= 0 && fret >= 0 && fret < a) a = fret;
  }
  for (int i = 0; i < kStringCount; ++i) {
    int d = stringNote[i] < 0 ? -1 : stringNote[i] - kOpenNote[i] - a;
    // Row 0 is kept for open strings. Frets 3 and 5 without an open string show as rows 1 and 3,
    // while frets 0, 2 and 3 keep their own numbers.
    if (d >= 0 && a > 0) ++d;
    setReported(displayString[i], static_cast<float>(d > 4 ? kBeyondRow : d < 0 ? kNotPlayedRow : d));
  }
  // Both an open string (0) and complete silence (1000) fall outside 1 to 24 and show no fret
  // number.
  setReported(lowestFret, static_cast<float>(a >= 1 && a <= 24 ? a : kNoLowestFret));
  reportParameter(&chordName);
}

void DrevikChordDetectorModule::sendPending(int t) {
  command(t, pendingController, pendingValue);
  // Clearing the flag makes a held-back command go out once.
  commandPending = false;
}

// Without an output buffer the event is dropped, while callers still update stringNote.
void DrevikChordDetectorModule::stringEvent(int t, int string, int type, int note, int velocity) {
  if (out)
    out->insert(static_cast<uint32_t>(t), status_of(type, channel_of_string(string)),
                static_cast<uint8_t>(note), static_cast<uint8_t>(velocity));
}

void DrevikChordDetectorModule::command(int t, int controller, int value) {
  if (out)
    out->insert(static_cast<uint32_t>(t), status_of(0xB0, kCommandChannel),
                static_cast<uint8_t>(controller), static_cast<uint8_t>(value));
}

void DrevikChordDetectorModule::setReported(Parameter& parameter, float value) {
  parameter.setValue(value);
  reportParameter(&parameter);
}
