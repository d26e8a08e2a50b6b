// DistWaveshaperModule ("dist_waveshaper"): input gain and bias, one of eight transfer curves at
// one of four oversampling settings, a 20 Hz DC blocker and an output gain; it draws the current
// curve into a read-only text parameter. The distortion-with-tone module derives from it.
#pragma once

#include <array>
#include <memory>

#include "dsp/ramped_biquad.h"
#include "dsp/waveshapers.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class DistWaveshaperModule : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "dist_waveshaper";
  static constexpr int kShapes = 8;
  static constexpr int kOversamplings = 4;
  enum Id { OnOff = kOnOffParameterId, Shape = 1, Oversampling = 2, PreGain = 3, PostGain = 4,
            Bias = 5, CurveText = 6 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

  // The drawing of the current curve, as parameter 6 holds it.
  const std::string& curveText() const { return curve_.text; }

private:
  void writeCurveText();

  EnumParameter onOff_, shape_, oversampling_;
  SmoothParameter_T<ExponentialDriver> preGain_, postGain_;
  Parameter_T<LinearDriver, ParameterFloatValue> bias_;
  StringParameter curve_;
  RampedBiquad dcBlocker_;
  // Columns 0..3 for the oversampling choices; column 4 a 1x shaper only the drawing runs.
  std::array<std::array<std::unique_ptr<Waveshaper>, kOversamplings + 1>, kShapes> shapers_;
};

ModuleRecord* create_dist_waveshaper(const char* creation_text);
