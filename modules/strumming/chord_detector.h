// The chord detector: collects the notes held on the played-note channel, waits the detection
// time so that a chord's notes arrive together, voices the chord on the six string channels
// (with hammer-ons and pull-offs of single added notes), passes keyswitches and commands on and
// shows the chord's name, omissions and fret diagram in output-only parameters.
#pragma once

#include <array>
#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "modules/strumming/chord_voicing_choice.h"
#include "modules/strumming/keyswitch_tracker.h"
#include "modules/strumming/string_channels.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"

class DrevikChordDetectorModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_chord_detector";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum ParameterId {
    kDetectionTimeId = 1,
    kChordModeId = 4,
    kAutoHammerOnId = 5,
    kAutoStrumId = 6,
    kRootPositionId = 7,
    kDisplayStringId = strings::kFirstStringDisplayId,  // one per string
    kLowestFretId = strings::kLowestFretDisplayId,
    kChordNameId = 30,
    kOmitInfoId = 31,
    kMatchingInfoId = 32,
    kOpenModeInfoId = 33,
    kChordIntInfoId = 34,
    kRockOpenGId = 40,
  };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  bool request(int code, va_list* args) override;
  virtual void setVariant(int number) { variant = number; }

  using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
  std::array<IntParameter, strings::kStringCount> displayString;
  Parameter_T<LinearDriver, ParameterFloatValue> detectionTime;
  EnumParameter chordMode;
  IntParameter autoHammerOn;
  IntParameter autoStrum;
  EnumParameter rootPosition;
  IntParameter lowestFret;
  StringParameter chordName;
  EnumParameter omitInfo;
  EnumParameter matchingInfo;
  IntParameter openModeInfo;
  Parameter_T<LinearDriver, ParameterFloatValue> chordIntInfo;
  DirectParameter rockOpenGParameter;

  int variant = 1;
  bool secondChain = false;  // the second detector's rules (set by that class)
  uint8_t heldVelocity[128] = {};
  int heldCount = 0;
  unsigned detectionTimer = 0;
  bool unchangedVoicing = false;
  std::array<int, strings::kStringCount> stringNote{-1, -1, -1, -1, -1, -1};
  strings::StringTimeFloor floor;
  bool chordChanged = false;
  bool hammerActive = false;
  HammerOn hammer;
  bool sustainDown = false;
  int bassString = 0, bassNote = 0, alternateString = 0, alternateNote = 0;
  bool customShapeUsed = true;
  bool hammerPending = false;
  bool matched = true;
  bool chordStrummed = false;
  int pendingController = strings::kStrumDown;
  uint8_t pendingValue = 0;  // also the first velocity since the last detection
  bool commandPending = false;
  int overrideString = -1;
  GuitarChordShape customShape;
  KeyswitchTracker::State keyswitchState = {};
  bool rockOpenG = false;

protected:
  // The ids of the mode parameters, and the second detector's playing mode (registered after
  // root_position) when there is one.
  struct ModeIds {
    int chordMode, autoStrum, rootPosition;
  };
  void registerParameters(const ModeIds& ids, EnumParameter* playingMode);
  // Whether detections and command-channel events wait the detection time.
  virtual bool usesDetectionDelay() const { return autoStrumOn(); }
  virtual bool openModeShown() const;
  virtual void fillVoicingInputs(VoicingInputs& inputs);
  virtual void noteOn(int note, uint8_t velocity);
  virtual void noteOff(int note, uint32_t t);
  virtual void sustainPedal(bool down, uint32_t t);
  virtual void allNotesOff(uint32_t t);
  virtual void sendBassInfo(int t, uint8_t velocity);
  virtual void sendChordCommand(int t, int changed, int played, int firstPlayed, int highest);
  void updateChordDisplay(const ChordDefinition* definition, int lowest, int mask);
  void updateFretDisplay();
  void sendPending(int t);
  void stringEvent(int t, int string, int type, int note, int velocity);
  void command(int t, int controller, int value);
  void setReported(Parameter& parameter, float value);
  bool autoStrumOn() const { return autoStrum.getMidiInt() != 0; }
  void silenceStrings(int t);
  void removeHeld(int note) {
    heldVelocity[note] = 0;
    --heldCount;
  }

  VoicingTables tables;
  MidiEventBuffer* out = nullptr;

private:
  int detectionSamples() const;
  void handle(const MidiEvent& e);
  void handleCommand(const MidiEvent& e);
  void passOn(const MidiEvent& e);
  void startTimer();
  void advanceTimer(uint32_t t, uint32_t span);
  void twoStringRelease(int note, int t);
  void detectChord(uint32_t t);
  void emitVoicing(uint32_t t, uint8_t velocity, const GuitarChordShape& shape, int offset,
                   const ChordDefinition* definition);
  void findAlternateBass(const GuitarChordShape& shape, const ChordDefinition* definition);
  int fifthAboveBass(const ChordDefinition* definition, bool& found) const;
  bool noCommandAt(int t) const;
};
