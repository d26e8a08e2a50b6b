// The auto-chord module: the keys held in the chord range of the keyboard become a chord of
// notes on channel 1 for a chord detector. One key gives a major triad, two or three close keys
// minor and seventh chords by a fingering rule, two spread keys a triad on the earlier key, more
// spread keys stay as played; the chord is placed on the neck by chord mode and root position,
// and only its changes are sent, at once or on a trigger key outside the range. In Keyboard
// mode it only watches the keys and passes everything on.
#pragma once

#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "parameters/enum_parameter.h"

class DrevikAutoChordModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_auto_chord";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum ParameterId {
    kPlayingModeId = 100,
    kChordModeId = 101,
    kRootPositionId = 102,
    kAutoStrumId = 103,
  };
  enum PlayingMode { kKeyboard, kGuitarist, kLoops };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

  EnumParameter playingMode, chordMode, rootPosition, autoStrum;
  int lastPlayingMode = kKeyboard;
  uint8_t soundingKeys[128] = {};
  uint8_t heldKeys[128] = {};
  uint8_t outputChord[128] = {};
  double keyOnTime[128] = {};
  uint8_t sustainValue = 0;
  bool fingerChord = false;
  uint8_t lastVelocity = 0, lastNote = 0;
  double lastChordTime = 0.0;
  double sampleTime = 0.0;
  int heldCount = 0;
  bool newChordPending = false;
  bool clearPending = false;
  bool immediateRefresh = false;

private:
  using Chord = uint8_t[128];
  bool autoStrumOn() const { return autoStrum.getMidiInt() != 0; }
  bool pedalDown() const { return sustainValue != 0; }
  void switchPlayingMode();
  void keyboardEvent(const MidiEvent& e);
  void chordEvent(const MidiEvent& e);
  bool controller(const MidiEvent& e);
  void chordKey(const MidiEvent& e, double t);
  void clearKeys();
  void send(const MidiEvent& e, double t, bool retrigger);
  void buildChord(Chord& chord, const MidiEvent& e);
  MidiEvent voiceChord(Chord& chord, const MidiEvent& e) const;
  void emitChord(const Chord& chord, const MidiEvent& r, double t, bool retrigger);
  void emitSilence(const MidiEvent& r, double t);
  void forward(const MidiEvent& e);

  MidiEventBuffer* out = nullptr;
};

// The same module sending every change of the chord keys at once.
class DrevikAutoChordImmediateRefreshModule : public DrevikAutoChordModule {
public:
  static constexpr char typeKey[] = "drevik_auto_chord_immediate_refresh";
  void initialize(std::istream& creationText) override;
};
