// The strumming instrument's small signal modules: a steep low cut, the four-section tone
// equaliser, the tone modulation amount of six string-voice signals and a very slow level
// follower.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/ramped_biquad.h"
#include "modular/class_bridge/standard_module.h"
#include "modules/strumming/keyswitch_tracker.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"

// Four equal second-order high-pass sections in series, each falling at 12 dB per octave, so 48 dB
// together.
class Drevik2LowCut : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik2_low_cut";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr int kLowCutId = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;

  DirectParameter lowCut;
  std::array<RampedBiquad, 4> sections;
};

// The sections have fixed places: low cut, low shelf, mid bell, high shelf. A parameter change
// touches only its own section.
class DrevikEq : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_eq";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  enum ParameterId { kLowCutId = 1, kLowGainId, kMidGainId, kMidFreqId, kHighGainId };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;

  Parameter_T<LinearDriver, ParameterIntValue> onOff;
  // The gains are linear factors from 0.17 to 5.8, about -15 to +15 dB, with 1 as neutral.
  Parameter_T<ExponentialDriver, ParameterFloatValue> lowCut, lowGain, midGain, midFreq, highGain;
  std::array<RampedBiquad, 4> sections;
};

// Input 1 carries events and inputs 2 to 7 the signals, so output m is fed by input m + 1.
class DrevikVNToneModulationAmount : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_tone_modulation_amount";
  static constexpr int numInputs = 7;
  static constexpr int numOutputs = 6;
  static constexpr int kAmountId = 1;
  static constexpr int kOverrideKeyswitch = 3;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int parameterId, int reason) override;

  // Kept between blocks and recomputed only when the knob or the override keyswitch changes.
  float amount = 0.0f;
  KeyswitchTracker::State keyswitches = {};
  Parameter_T<LinearDriver, ParameterFloatValue> modulationAmount;

private:
  float amountNow() const;
};

// Has no outputs: its result is read from the fields.
class DrevikSlowRms : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_slow_rms";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void reset() override;

  // peakLevel holds the highest slowLevel so far and falls back only through reset, which leaves
  // the coefficients alone.
  float peakLevel = 0.0f, levelCoefficient = 0.0f, levelFeedback = 0.0f, slowLevel = 0.0f;
};
