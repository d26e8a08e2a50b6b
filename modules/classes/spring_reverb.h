// The guitar amplifier's spring reverb ("guitar_spring_reverb"): the high-passed input drives
// three waveguide springs of slightly different lengths, whose average is mixed with the dry
// signal at constant power.
#pragma once

#include <array>

#include "dsp/ramped_biquad.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/mix_parameters.h"

// One spring: a forward and a backward line joined by an inverting reflection at the input,
// a dispersion all-pass and a damped reflection at the far end, and a scattering junction
// part-way along. Its buffers live inside it; indices wrap with a mask.
class SpringUnit {
public:
  static constexpr int kSize = 16384;
  static constexpr int kMask = kSize - 1;

  void init(float rate);
  void setDelayTime(float seconds);
  void setJunctionPosition(float fraction);
  void setScatterValue(float v);
  void setDampingFrequency(float hertz);
  void clear();
  float step(float t);

  int length() const { return n_; }
  int junction() const { return j_; }

  float junctionFraction = 0.5f;
  float feedbackGain = 0.99f;
  float allPassGain = 0;
  int allPassDelay = 0;

private:
  int n_ = 0, j_ = 0;
  int forwardRead_ = 0, backwardRead_ = 0, forwardWrite_ = 0, backwardWrite_ = 0;
  int historyIn_ = 0, historyOut_ = 0;
  float a_ = 0, k_ = 0, kPrime_ = 0;
  float rate_ = 44100, period_ = 1.0f / 44100;
  std::array<float, kSize> forward_{}, backward_{}, inputHistory_{}, outputHistory_{};
  float dampingFrequency_ = 0, dampingOmega_ = 0;
  float scatterValue_ = 1, scatter_ = 0;
  float dampingMemory_ = 0;
  float delayTime_ = 0.03f;
};

class GuitarSpringReverbModule : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "guitar_spring_reverb";
  static constexpr int kUnits = 3;
  enum Id { OnOff = kOnOffParameterId, Mix = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

  const SpringUnit& unit(int i) const { return units_[i]; }

private:
  EnumParameter onOff_;
  ConstantPowerMixParameter mix_;
  RampedBiquad inputFilter_;
  SpringUnit units_[kUnits];
};
