// MalletNoiseSource ("mallet_noise_source"): a sparse held noise through two filter stages and
// an amplitude envelope, added to a passed-through input; volume, density and cutoff follow
// pitch, velocity, an LFO and a modulation envelope. Ready to sit behind the class-module bridge:
// its ports are handed in as buffer arrays and its parameters are listed for registration.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "modular/segment_envelope.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class MalletNoiseSource {
public:
  static constexpr int kInputs = 5;
  static constexpr int kOutputs = 1;
  enum Id {
    OnOff = 1, Volume, VolumePitchMod, VolumeVelMod, VolumeLfoMod, Density, DensityEnvMod,
    DensityPitchMod, DensityVelMod, DensityLfoMod, FilterType, FilterCutoff, FilterQ, FilterWidth,
    FilterEnvMod, FilterPitchMod, FilterVelMod, FilterLfoMod, MixVolume, Delay, A, D, S, R
  };

  // Seeds the noise from the calendar clock; tests inject their own seed afterwards.
  void initialize(int samplingRate);
  // One run with a constant gate (the bridge splits blocks at the gate's crossings of 0.5).
  void process(const float* const* inputs, float* const* outputs, int frames);
  void parameterChanged(int id);
  void reset();
  void setNoiseSeed(uint32_t seed);

  // In id order, for registration with the host record.
  std::vector<Parameter*> parameters();
  DirectParameter& parameter(int id) { return params_[id - 1]; }
  float value(int id) const { return params_[id - 1].value; }

private:
  struct Stage {
    std::array<SmoothRamp, 6> c{};  // b0, b1, b2, a0, a1, a2
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    float run(float x);
    void clear() { x1 = x2 = y1 = y2 = 0; }
  };
  struct Design {
    float b0, b1, b2, a0, a1, a2;
  };

  void buildEnvelope(SegmentEnvelope& envelope, int laterCurve);
  void updateFilter(float pitch, float velocity, float modulation, float lfo, bool snap);
  Design design(int type, float frequency, float alphaScale) const;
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
  Stage stageA_, stageB_;
  std::array<DirectParameter, 24> params_{};
  float prevVelocityGain_ = 1;
  float lastPitch_ = 10000;
  float levelScale_ = 1;
  uint32_t noiseSeed_ = 1;
};
