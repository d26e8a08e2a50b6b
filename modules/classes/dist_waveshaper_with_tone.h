// DistWaveshaperWithToneModule ("dist_waveshaper_with_tone"): the waveshaping distortion followed
// by a one-knob tilt (a first-order low shelf cut to brighten, a high shelf cut to darken) and a
// dry/wet mix against the unprocessed input.
#pragma once

#include "modules/classes/dist_waveshaper.h"

class DistWaveshaperWithToneModule : public DistWaveshaperModule {
public:
  static constexpr const char* typeKey = "dist_waveshaper_with_tone";
  enum ToneId { Tone = 100, Mix = 101 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

private:
  void applyMix(const float* in, float* out, int frames);

  Parameter_T<ExponentialDriver, ParameterFloatValue> tone_;
  SmoothParameter_T<LinearDriver> mix_;
  RampedBiquad bass_;    // low shelf at 200 Hz, cut by 1 / tone while tone > 1
  RampedBiquad treble_;  // high shelf at 3000 Hz, cut to tone while tone < 1
};

ModuleRecord* create_dist_waveshaper_with_tone(const char* creation_text);
