// The first keyswitch module: splits the keyboard into played notes, keyswitch notes (onto the
// keyswitch channel) and the strum keys of the upper octave (commands on the command channel),
// transposes by an octave on request and can make the sustain pedal an alternate-strum switch.
#pragma once

#include <cstdint>

#include "modular/class_bridge/standard_module.h"
#include "modular/midi_events.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

class DrevikKeyswitchModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_keyswitch";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2;
  static constexpr int kOctaveId = 1;
  static constexpr int kPedalBehaviourId = 2;
  enum PedalBehaviour { kHoldChord = 0, kAltStrum = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;
  EnumParameter is8va;
  EnumParameter holdPedalBehaviour;

  bool pendingNotesOff = false;
  // A change of the pedal's behaviour, answered at the start of the next block.
  bool pendingPedalSwitch = false;
  int currentStrumKey = 72;
  bool holdControlOn = false;
  bool altStrumOn = false;
  uint8_t keyDown[128] = {};
  bool pedalDown = false;
  bool latched = false;

private:
  void handle(const MidiEvent& e);
  void handleKeyswitchNote(const MidiEvent& e);
  void octaveRule(const MidiEvent& e);
  void switchPedal();
  void command(uint32_t time, int controller, int value);
  void releaseLatch(uint32_t time);
  void updateHoldControl(uint32_t time);
  void updateAltStrum(uint32_t time);

  MidiEventBuffer input;
  MidiEventBuffer* played = nullptr;
  MidiEventBuffer* commands = nullptr;
};
