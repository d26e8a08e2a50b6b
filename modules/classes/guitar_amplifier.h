// GuitarAmplifierModule ("guitar_amplifier"): two amplifier chains of filters, gains and
// fourfold-oversampled shapers behind a channel switch, sharing an output shaper and a two-band
// shelving equaliser.
#pragma once

#include "dsp/ramp.h"
#include "dsp/ramped_biquad.h"
#include "dsp/waveshapers.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/special_parameters.h"

// Runs a mono signal through the chain the channel switch picks. Both chains share the output
// shaper, its DC blocker and the equaliser; on a switch settle() snaps the equaliser but leaves
// the other two their state. Channel 1 equalises after the output shaper, channel 2 before it, so
// there a shelf boost also drives the curve harder. parameterChanged moves ramp and filter
// targets, which the chains then follow sample by sample.
class GuitarAmplifierModule : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "guitar_amplifier";
  enum Id {
    OnOff = kOnOffParameterId, Channel = 1, Channel1Bite, Channel1Drive, Channel1Punch,
    Channel1Level, Channel2Drive, Channel2Growl, Channel2Level, EqLow, EqHigh
  };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

private:
  using Tube = Asym3Waveshaper<TirrowOversampler4x, 4>;
  // Needs frames no larger than kMaxBlockFrames, the size of its two stack buffers; channelTwo has
  // the same limit.
  void channelOne(const float* in, float* out, int frames);
  void channelTwo(const float* in, float* out, int frames);
  void startAtRest();
  void settle();
  // Turns decibels into a factor, 20 dB giving 10, then glides or jumps to it.
  void setGain(SmoothRamp& gain, const LinearIntParameter& decibels, bool glide);

  EnumParameter onOff_, channel_, bite_;
  LinearIntParameter drive1_, punch_, level1_, drive2_, growl_, level2_, eqLow_, eqHigh_;
  RampedBiquad biteHighpass_, biteFirstOrder_, biteShelf_, punchSection_;
  SmoothRamp drive1Gain_{};
  Tube shaper1_{7, 1};
  RampedBiquad dc1_;
  SmoothRamp level1Gain_{};
  RampedBiquad inputHighpass2_;
  SmoothRamp drive2Gain_{};
  Tube shaper2_{7, 1};
  RampedBiquad dc2_, growlLow_, growlHigh_;
  Asym1Waveshaper<TirrowOversampler4x, 4> powerShaper_{-0.15f, -1.0f, 0.15f, 1.0f};
  SmoothRamp level2Gain_{};
  RampedBiquad bodyPeak_;
  Tube outputShaper_{7, 1};
  RampedBiquad outputDc_, eqLowShelf_, eqHighShelf_;
};

ModuleRecord* create_guitar_amplifier(const char* creation_text);
