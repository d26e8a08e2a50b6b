// The two small class modules of the mallet voice: MalletPitchModulator
// ("mallet_pitch_modulator") makes the pitch signals of bodies A and B with a per-note pitch
// envelope; MalletPostPolyphonyMixer ("mallet_post_polyphony_mixer") mixes the summed resonator
// and mallet signals with gliding gains. Both are class modules behind the record bridge.
#pragma once

#include <array>

#include "dsp/segment_envelope.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class MalletPitchModulator : public StandardModule {
public:
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 4;
  static constexpr const char* typeKey = "mallet_pitch_modulator";
  enum Id {
    BasePitchA = 1, KeyFollowA, LfoAmountA, PitchEnvAmountA, PitchEnvTimeA, PitchEnvVelModA,
    BasePitchB, KeyFollowB, LfoAmountB, PitchEnvAmountB, PitchEnvTimeB, PitchEnvVelModB
  };

  void initialize(std::istream& creationText) override;
  // One run with a constant gate.
  void process(int frames) override;

private:
  float value(int id) const { return params_[id - 1].value; }

  SegmentEnvelope envelopes_[2];
  std::array<DirectParameter, 12> params_{};
  bool gateOn_ = false;
};

class MalletPostPolyphonyMixer : public StandardModule {
public:
  static constexpr int numInputs = 3;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "mallet_post_polyphony_mixer";
  enum Id { ResonatorGain = 1, MalletGain };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  DirectSmoothParameter resonator_;
  DirectSmoothParameter mallet_;
};
