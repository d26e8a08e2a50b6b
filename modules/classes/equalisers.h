// The equaliser class modules on the gliding biquad section: one parametric band of six types
// and six slopes (EqBand, "eq_band") and the one-knob loudness equaliser (MagicEq, "magic_eq").
#pragma once

#include "dsp/ramped_biquad.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"

class EqBand : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "eq_band";
  enum Id { OnOff = kOnOffParameterId, DbGain = 1, FreqCoarse = 2, FreqFine = 3, Q = 4, Type = 5,
            Order = 6, FrequencyText = 7 };
  enum FilterType { LowShelf, Peak, HighShelf, Lowpass, Bandpass, Highpass };
  enum FilterOrder { Order1, Order2, Order3, Order4, Order6, Order8 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;

  const std::string& frequencyText() const { return frequencyText_.text; }

private:
  void updateFilters(int id, int reason);
  int type() const;
  int order() const;

  EnumParameter onOff_;
  LinearIntParameter dbGain_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> freqCoarse_;
  Parameter_T<LinearDriver, ParameterFloatValue> freqFine_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> q_;
  EnumParameter type_;
  EnumParameter order_;
  StringParameter frequencyText_;
  RampedBiquad sections_[4];
};

class MagicEq : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "magic_eq";
  enum Id { OnOff = kOnOffParameterId, DbGain = 1, Order = 2 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;

private:
  void design();

  EnumParameter onOff_;
  LinearIntParameter dbGain_;
  EnumParameter order_;
  RampedBiquad low_, high_;
  bool dirty_ = false;
  bool snap_ = false;
};

// The effect chain's fixed tone control ("effect_eq_3"): a first-order low shelf at 100 Hz, a
// peak at 800 Hz and a first-order high shelf at 6400 Hz, one linear gain each.
class EffectEq3 : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "effect_eq_3";
  enum Id { LowGain = 1, MidGain = 2, HighGain = 3 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

private:
  Parameter_T<ExponentialDriver, ParameterFloatValue> gains_[3];
  RampedBiquad sections_[3];  // low, mid, high
};
