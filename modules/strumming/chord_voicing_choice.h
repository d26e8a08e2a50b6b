// How a chord detector turns the held notes into a guitar voicing: the played-note set, maybe
// re-rooted or made a power chord, looked up in the movable, open and drop tables; a shape of
// the found chord placed on the neck and accepted when its bass fits the played bass; and, when
// no table shape is accepted, a shape built from the held notes themselves.
#pragma once

#include <array>
#include <cstdint>

#include "modules/strumming/chord_voicing_table.h"
#include "modules/strumming/played_note_set.h"
#include "modules/strumming/string_channels.h"

enum ChordMode {
  kMovableRoot,
  kMovableLowest,
  kOpenRoot,
  kOpenLowest,
  kDropLowest,
  kPowerchord,
  kChordModeCount
};

// The three tables every detector owns, built at construction (movable, open, drop).
struct VoicingTables {
  VoicingTables();
  ChordVoicingTable movable;
  ChordVoicingTable open;
  ChordVoicingTable drop;
};

// The second detector's Keyboard mode puts every played note on a string of its own; what it
// keeps per string between detections.
struct KeyboardStrings {
  std::array<uint8_t, strings::kStringCount> legatoFlag{}, legatoPrevious{}, legatoVelocity{};
  // What the voicing's commands are to send per string: a pluck or a legato note.
  std::array<uint8_t, strings::kStringCount> pluckRequest{}, legatoRequest{};
  std::array<double, strings::kStringCount> lastPluckTime{-1000.0, -1000.0, -1000.0,
                                                          -1000.0, -1000.0, -1000.0};
  double blockTime = 0.0;  // seconds since creation at the current block's start
  uint8_t assigned[128] = {};  // the held note is already on a string
};

// What the choice reads of its detector.
struct VoicingInputs {
  const uint8_t* heldVelocity = nullptr;  // 128 notes, 0 = not held; notes below 40 never count
  std::array<int, strings::kStringCount> stringNote{-1, -1, -1, -1, -1, -1};  // -1 silent
  int chordMode = kMovableRoot;
  int rootPosition = 0;                          // fret choice 0-7 ("1st Fret" ...)
  const uint8_t* keyswitchVelocity = nullptr;    // 23 keyswitches, 0 = off; null: none held
  bool commandPending = false;
  // The second detector's rules: only the drop mode voices a shape without the two low strings
  // or a drop voicing on the four high strings.
  bool secondRules = false;
  // Keyboard mode (second detector): no table shapes, each note on a string of its own.
  KeyboardStrings* keyboard = nullptr;
  bool sustainDown = false;
  uint32_t detectionTime = 0;  // frame of the detection in the block
  double samplingRate = 44100.0;
};

// A hammer-on of the two-note step: the string, the hammer's velocity, the note it replaced
// and the velocity a later pull-off plays it with. The detector sends it with the voicing and
// keeps it active for a pull-off by the next release.
struct HammerOn {
  int string = 0;
  uint8_t velocity = 0;
  uint8_t previousNote = 0;
  uint8_t pullVelocity = 0;
};

struct VoicingChoice {
  PlayedNoteSet set;
  const ChordDefinition* definition = nullptr;  // the chord found by its interval set, if any
  const GuitarChordShape* tableShape = nullptr; // an accepted table shape, with its offset
  int offset = 0;
  bool custom = false;                          // no table shape: `customShape` voices it
  GuitarChordShape customShape;
  bool matched = false;
  bool hammerOn = false;
  HammerOn hammer;
  int overrideString = -1;                      // the string the next CC 53 reports
  bool pluckPending = false;                    // a pluck to hold until the next detection
  int pluckController = 0;
  uint8_t pluckVelocity = 0;
  // Keyboard mode: strings whose note the placement stopped (note off of that note, -1 none).
  std::array<int, strings::kStringCount> stoppedNote{-1, -1, -1, -1, -1, -1};
  // The shape that plays, table or custom, with its offset; null when no note is held.
  const GuitarChordShape* shape() const { return custom ? &customShape : tableShape; }
};

class ChordVoicer {
public:
  ChordVoicer(const VoicingTables& tables, const VoicingInputs& inputs);

  // The whole decision; with no note held the choice holds no shape.
  VoicingChoice choose() const;

  int effectiveMode() const;
  int fretPosition() const;
  int stringForNote(int note) const;
  const ChordDefinition* findDefinition(const PlayedNoteSet& set,
                                        const ChordVoicingTable& table) const;
  const GuitarChordShape* pickShape(const PlayedNoteSet& set, const ChordDefinition& definition,
                                    bool preferShapes, int& offset, bool drop = false) const;
  // Fills the choice's custom shape (and its matched, hammer-on and pluck fields).
  void buildCustomShape(VoicingChoice& choice, const PlayedNoteSet& set, int root,
                        bool power) const;
  bool isPowerInterval(const PlayedNoteSet& set) const;
  // Whether a movable or open table shape placed with the offset fits the played bass: exactly,
  // or in the root modes at most eleven semitones below it or both within the low octave.
  bool accepted(const PlayedNoteSet& set, const GuitarChordShape& shape, int offset) const;

  static int bassNote(const GuitarChordShape& shape, int offset);

private:
  using Frets = std::array<int, strings::kStringCount>;

  bool keyboardMode() const { return inputs_.keyboard != nullptr; }
  bool openMode() const;
  bool rootMode() const;
  void keyboardShape(VoicingChoice& choice, Frets& f, int& rootString) const;
  void assignNoteToString(int x, int v, Frets& f, VoicingChoice& choice) const;
  bool held(int note) const { return note >= 0 && note < 128 && held_[note] != 0; }
  void twoNoteStep(VoicingChoice& choice, Frets& f, int& rootString) const;
  void powerVoicing(Frets& f, int& rootString, const PlayedNoteSet& set, bool power) const;
  bool dropVoicing(Frets& f, const PlayedNoteSet& set) const;
  void generalStep(Frets& f, int& rootString, const PlayedNoteSet& set, int root) const;

  const VoicingTables& tables_;
  VoicingInputs inputs_;
  int mode_;
  int heldCount_ = 0;
  uint8_t held_[128] = {};
};
