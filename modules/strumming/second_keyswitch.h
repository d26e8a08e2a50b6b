// The second chain's keyswitch module: keyswitch notes onto the keyswitch channel, the wheel,
// pressure and low controllers onto the command channel, and two switch ranges (24-39 and
// 72-84) of strum, pluck and mute keys, all on its first output with the commands of an
// instant behind its notes.
#pragma once

#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

class Drevik2ChordDetectorModule;

class Drevik2KeyswitchModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_2_keyswitch";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2;
  static constexpr int kPedalBehaviourId = 0x10000;
  enum PedalBehaviour { kHoldChord = 0, kAltStrum = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  bool request(int code, va_list* args) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;
  EnumParameter holdPedalBehaviour;
  int currentStrumKey = 72;
  bool holdControlOn = false, muteControlOn = false;
  uint8_t keyDown[128] = {};
  bool pedalDown = false, latched = false;
  bool pendingPedalSwitch = false;
  const Drevik2ChordDetectorModule* linkedDetector = nullptr;

private:
  void handle(const MidiEvent& e);
  void handleKeyswitchNote(const MidiEvent& e);
  void put(const MidiEvent& e, int status);
  void command(uint32_t time, int controller, int value);
  void releaseLatch(uint32_t time);
  void updateHoldControl(uint32_t time);
  void updateMuteControl(uint32_t time);
  bool switchKeys() const;

  MidiEventBuffer input, notes, commands;
};
