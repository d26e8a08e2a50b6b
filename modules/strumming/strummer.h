// The strummer: passes the voiced chord's string notes on, keeps its own view of the held
// strings and turns strum and pluck commands into timed pluck commands, one per string; it also
// switches between the bass and the alternate bass string. Three later variants differ in a
// few rules (no classic range and velocity rules, picking by pitch or by the nearest string).
#pragma once

#include <array>
#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "modules/strumming/keyswitch_tracker.h"
#include "modules/strumming/strum_laws.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"

class Drevik2ChordDetectorModule;

class DrevikStrummerModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_strummer";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum ParameterId {
    kSpeedId = 1,
    kVeloModId = 3,
    kFromId = 4,
    kToId = 5,
    kAltFromId = 7,
    kAltToId = 8,
    kRangeVeloModId = 9,
    kAltRangeId = 10,
    kTypeId = 11,
    kFirstDirectId = 14,  // 14-23
    kModCtrl1TypeId = 20,
    kModCtrl2TypeId = 22,
  };
  static constexpr int kDirectCount = 10;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  bool request(int code, va_list* args) override;

  Parameter_T<LinearDriver, ParameterFloatValue> speed, veloMod;
  EnumParameter from, to, altFrom, altTo;
  Parameter_T<LinearDriver, ParameterFloatValue> rangeVeloMod;
  Parameter_T<LinearDriver, ParameterIntValue> altRangeShown;
  EnumParameter type;
  std::array<DirectParameter, kDirectCount> direct;

  std::array<bool, strings::kStringCount> held{}, sounding{};
  std::array<uint8_t, strings::kStringCount> stringNote{}, stringMute{};
  uint8_t palmMute = 0;
  int bassString = 5, altBassString = 5;
  uint8_t altBassNote = 0;
  bool altBassActive = false, bassSeparate = false, altRange = false;
  bool pickMute = false, pickPalm = false;
  const ModuleRecord* chordDetector = nullptr;  // remembered; takes no part
  const Drevik2ChordDetectorModule* chordDetector2 = nullptr;
  bool linked = false;  // the second detector is linked and plays in Keyboard mode
  KeyswitchTracker::State keyswitches = {};
  ModulationSources sources{};  // by modulation type 1-7
  double stringStep = 0.0;
  double lastPickTime = 0.0, blockStartTime = 0.0;
  bool classicRules = true, pickByPitch = false, pickNearest = false;
  bool secondRules = false;  // the second strummer's

protected:
  void correctRange(int parameterId);
  // The parameters of both strummers; the range ones (ids 4-10) only with `ranges`.
  void registerParameters(bool ranges);
  void registerRanges();
  void thinPlucks();
  bool linkSecondDetector(const ModuleRecord* peer);
  MidiEventBuffer* out = nullptr;

private:
  void handle(const MidiEvent& e);
  bool swallowed(const MidiEvent& e) const;
  void updateModulation(const MidiEvent& e);
  void trackString(const MidiEvent& e);
  void handleCommand(const MidiEvent& e);
  void strumCommand(uint32_t t, int c, int v, int mute, int palm);
  void pluckCommand(uint32_t t, int c, int v);
  uint32_t pickTime(uint32_t t);
  int stringForPosition(int p) const;
  int linkedPosition(int p) const;
  int secondPluckString(int c, uint32_t at);
  void secondBassStrings(uint32_t t, int v);
  void secondAlternateNote(uint32_t t, int v);
  int nearestHeld(int p) const;
  int byPitch(int p) const;
  int positionRule(int p) const;
  void switchToBass(uint32_t t);
  void switchToAlternate(uint32_t t);
  void setStringFlags(int s, uint32_t t, int mute, int palm);
  void setAllStringFlags(uint32_t t, int mute, int palm);
  void setPalm(uint32_t t, int palm);
  void changeBassStrings(uint32_t t, int v);
  void cancelPlucks(uint32_t t);
  float modulation(int target) const;
  double step() const;
  void updateStep();
  StrumSettings settings() const;
  void write(uint32_t t, int status, int d1, int d2);
  void command(uint32_t t, int controller, int value);
  void stringNoteEvent(uint32_t t, int s, bool on, int note);
};

// The later variants: no classic rules, and no correction of a From 3 / To 4 range.
class DrevikStrummerModuleTX4 : public DrevikStrummerModule {
public:
  static constexpr char typeKey[] = "drevik_strummer_tx4";
  void initialize(std::istream& creationText) override;
  void parameterChanged(int parameterId, int reason) override;
};

class DrevikStrummerModuleTX4Tolm : public DrevikStrummerModuleTX4 {
public:
  static constexpr char typeKey[] = "drevik_strummer_tx4_tolm";
  void initialize(std::istream& creationText) override;
};

class DrevikStrummerModuleTX4Vandry : public DrevikStrummerModuleTX4 {
public:
  static constexpr char typeKey[] = "drevik_strummer_tx4_vandry";
  void initialize(std::istream& creationText) override;
};

// The second chain's strummer: strums always start from the bass string of the voicing (no
// range parameters), the alternate bass note comes from the detector, and plucks of one string
// closer than 80 ms merge at the end of each block.
class Drevik2StrummerModule : public DrevikStrummerModule {
public:
  static constexpr char typeKey[] = "drevik_2_strummer";
  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  bool request(int code, va_list* args) override;
};
