// The two small class modules of the mallet voice: MalletPitchModulator
// ("mallet_pitch_modulator") makes the pitch signals of bodies A and B with a per-note pitch
// envelope; MalletPostPolyphonyMixer ("mallet_post_polyphony_mixer") mixes the summed resonator
// and mallet signals with gliding gains. Ready to sit behind the class-module bridge.
#pragma once

#include <array>
#include <vector>

#include "modular/segment_envelope.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class MalletPitchModulator {
public:
  static constexpr int kInputs = 5;
  static constexpr int kOutputs = 4;
  enum Id {
    BasePitchA = 1, KeyFollowA, LfoAmountA, PitchEnvAmountA, PitchEnvTimeA, PitchEnvVelModA,
    BasePitchB, KeyFollowB, LfoAmountB, PitchEnvAmountB, PitchEnvTimeB, PitchEnvVelModB
  };

  void initialize(int samplingRate);
  // One run with a constant gate.
  void process(const float* const* inputs, float* const* outputs, int frames);
  std::vector<Parameter*> parameters();
  DirectParameter& parameter(int id) { return params_[id - 1]; }

private:
  float value(int id) const { return params_[id - 1].value; }

  SegmentEnvelope envelopes_[2];
  std::array<DirectParameter, 12> params_{};
  bool gateOn_ = false;
};

class MalletPostPolyphonyMixer {
public:
  static constexpr int kInputs = 3;
  static constexpr int kOutputs = 2;
  enum Id { ResonatorGain = 1, MalletGain };

  void initialize(int samplingRate);
  void process(const float* const* inputs, float* const* outputs, int frames);
  // Both gains jump to their targets.
  void reset();
  std::vector<Parameter*> parameters();
  DirectSmoothParameter& parameter(int id) { return id == ResonatorGain ? resonator_ : mallet_; }

private:
  DirectSmoothParameter resonator_;
  DirectSmoothParameter mallet_;
};
