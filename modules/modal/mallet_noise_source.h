// MalletNoiseSource ("mallet_noise_source"): a sparse held noise through two filter stages and
// an amplitude envelope, added to a passed-through input; volume, density and cutoff follow
// pitch, velocity, an LFO and a modulation envelope. A class module behind the record bridge.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/ramp.h"
#include "dsp/ramped_biquad.h"
#include "dsp/segment_envelope.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/special_parameters.h"

class MalletNoiseSource : public StandardModule {
public:
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "mallet_noise_source";
  enum Id {
    OnOff = 1, Volume, VolumePitchMod, VolumeVelMod, VolumeLfoMod, Density, DensityEnvMod,
    DensityPitchMod, DensityVelMod, DensityLfoMod, FilterType, FilterCutoff, FilterQ, FilterWidth,
    FilterEnvMod, FilterPitchMod, FilterVelMod, FilterLfoMod, MixVolume, Delay, A, D, S, R
  };

  // Seeds the noise from the calendar clock; tests inject their own seed afterwards.
  void initialize(std::istream& creationText) override;
  // One run with a constant gate (the bridge splits blocks at the gate's crossings of 0.5).
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;
  void setNoiseSeed(uint32_t seed);

private:
  float value(int id) const { return params_[id - 1].value; }
  void render(const float* const* in, float* out, int frames);

  // Delay, attack, decay to sustain, release; the attack is linear, the others take `curve`.
  void buildEnvelope(SegmentEnvelope& envelope, int curve);
  void updateFilter(float pitch, float velocity, float modulation, float lfo, bool snap);
  // alpha = alphaFactor * sin(w) / alphaDivisor: s / (2 sqrt Q) or a fixed 0.70710355 s.
  BiquadDesign<float> design(int type, float frequency, float alphaFactor,
                             float alphaDivisor) const;
  float drawNoise(float probability);

  int rate_ = 44100;
  int samplesPerMs_ = 44;
  SmoothRamp noiseVolume_{};
  bool gateOn_ = false;
  float heldNoise_ = 0;
  int holdCounter_ = 0;
  int holdFactor_ = 1;
  float noiseRate_ = 44100;
  SegmentEnvelope modEnvelope_;
  SegmentEnvelope ampEnvelope_;
  RampedBiquad stageA_, stageB_;
  std::array<DirectParameter, 24> params_{};
  float prevVelocityGain_ = 1;
  float lastPitch_ = 10000;
  float levelScale_ = 1;
  uint32_t noiseSeed_ = 1;
};
