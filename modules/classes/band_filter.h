// OmbrelFilter ("ombrel_filter"): a band filter of a low-pass above the band and a high-pass
// below it in series, crossfaded with the dry input when it is switched on or off. A class
// module behind the record bridge.
#pragma once

#include "dsp/ramped_biquad.h"
#include "dsp/ramp.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/parameter_t.h"

class OmbrelFilter : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "ombrel_filter";
  enum Id { OnOff = kOnOffParameterId, MidFreq = 1, Bandwidth = 2 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;

private:
  void design(bool snap);
  void switchOver(int reason);

  Parameter_T<LinearDriver, ParameterIntValue> onOff_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq_;
  Parameter_T<LinearDriver, ParameterFloatValue> bandwidth_;
  RampedBiquad low_;
  RampedBiquad high_;
  SmoothRamp wet_{};
  bool on_ = true;
  bool crossfading_ = false;
};
