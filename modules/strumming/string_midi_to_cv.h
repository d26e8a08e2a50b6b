// The string MIDI-to-CV module: the strummer's string notes, plucks, flags and keyswitches as
// seven control signals per guitar string (palm and string gates, pluck and legato triggers,
// pitch, pitch modulation, velocity), each written sample-exactly up to every event that
// changes it. It wakes a string's voice group when the string gets an event.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/ramp.h"
#include "modular/class_bridge/standard_module.h"
#include "modules/strumming/keyswitch_tracker.h"
#include "modules/strumming/string_channels.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/polyphony/polyphonic_voice_activator.h"

class DrevikMidiToCvModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_midi_to_cv";
  static constexpr int kSignals = 7;
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = strings::kStringCount * kSignals;
  enum Signal { kPalm, kGate, kPluck, kLegato, kPitch, kPitchMod, kVelocity };
  enum ParameterId {
    kBendRangeId = 1,
    kWheelModeId = 2,
    kAfterTouchId = 3,
    kVibratoDepthId = 4,
    kVibratoSpeedId = 5,
    kFineTuneId = 6,
    kFretDisplayId = strings::kFirstStringDisplayId,
    kLowestFretId = strings::kLowestFretDisplayId,
  };
  enum WheelMode { kBend, kSlide, kTremoloBar };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;
  void reset() override;
  bool request(int code, va_list* args) override;

  struct StringState {
    uint8_t note = 60, velocity = 0;
    bool released = true, mute = true, pluckPending = false, legatoPending = false;
    float bend = 0.0f, pressure = 0.0f, slide = 0.0f;
    // Glides over a fixed number of samples; the lengths are set at initialisation.
    SmoothRamp bendRamp{0.0f, 0.0f, 0.0f, 0, 1}, depthRamp{0.0f, 0.0f, 0.0f, 0, 1};
    float phase = 0.0f;
    std::array<int, kSignals> written{};
    std::array<bool, kSignals> changed{}, changedBefore{};
    // The bend glided during this block: its buffer holds the glide, not a constant.
    bool bendMoved = false;
  };

  using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
  std::array<IntParameter, strings::kStringCount> fretDisplay;
  EnumParameter bendRange, wheelMode;
  Parameter_T<LinearDriver, ParameterFloatValue> afterTouchDepth;
  Parameter_T<SquareDriver, ParameterFloatValue> vibratoDepth;
  Parameter_T<ExponentialDriver, ParameterFloatValue> vibratoSpeed;
  Parameter_T<LinearDriver, ParameterFloatValue> fineTune;
  IntParameter lowestFret;

  std::array<StringState, strings::kStringCount> string;
  bool palm = false;
  float modWheel = 0.0f;
  int currentString = 0;
  float phaseIncrement = 0.0f;
  PolyphonicVoiceActivator voices;
  KeyswitchTracker::State keyswitches = {};
  int previousFrames = 0;

  // Effective settings after the keyswitch overrides.
  int mode() const;
  int bendSemitones() const;
  float afterTouch() const;
  float vibratoDepthNow() const;
  float vibratoSpeedNow() const;

private:
  bool key(int k) const { return keyswitches[k] != 0; }
  void handle(const MidiEvent& e);
  void handleCommand(const MidiEvent& e);
  void handleModulation(const MidiEvent& e);
  void handleKeyswitch(const MidiEvent& e);
  void releaseString(int s, int t);
  void setMute(int s, int t, bool mute);
  void moveBend(int s);
  float bendTarget(int s) const;
  float slideOf(float bend) const;
  void writeUpTo(int s, int signal, int t);
  float valueOf(int s, int signal) const;
  float pitchModSample(StringState& st);
  void finishBlock(int frames);
  void updateFretDisplay();
  float* buffer(int s, int signal) const { return outputBuffer(s * kSignals + signal + 1); }
};
