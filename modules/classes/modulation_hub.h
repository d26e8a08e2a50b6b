// OmbrelModulationHub ("ombrel_modulation_hub"): the note and pitch source of a voice. From the
// synth's MIDI input: a gate (any key held, with the sustain pedal) and the pitch of the highest
// held note with bend; plus transposition, fine tuning and a stereo detune, or a fixed pitch.
#pragma once

#include <array>

#include "dsp/ramp.h"
#include "modular/class_bridge/midi_in_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"

struct MidiEvent;

class OmbrelModulationHub : public MidiInModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 3;
  static constexpr const char* typeKey = "ombrel_modulation_hub";
  enum Id { GateSource = 1, TuneSource, PitchBendRange, FixedPitch, Transpose, FineTranspose, Detune };
  static constexpr float kNoNote = -5;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;

private:
  void handle(const MidiEvent& event);
  void controller(int number, int value);
  void noteOn(int key);
  void noteOff(int key);
  void releasePedal();
  void aimBend(bool snap);

  EnumParameter gateSource_;
  EnumParameter tuneSource_;
  EnumParameter bendRange_;
  SmoothParameter_T<LinearDriver> fixedPitch_;
  Parameter_T<LinearDriver, ParameterIntValue> transpose_;
  SmoothParameter_T<LinearDriver> fineTranspose_;
  SmoothParameter_T<LinearDriver> detune_;
  std::array<bool, 128> keyDown_{};
  std::array<bool, 128> sounding_{};
  int heldCount_ = 0;
  int soundingCount_ = 0;
  bool sustain_ = false;
  int topNote_ = 0;
  float notePitch_ = kNoNote;
  float bend_ = 0;
  SmoothRamp bendRamp_{};
};
