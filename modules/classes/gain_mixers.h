// The small routing modules: a gliding gain, a micro delay, an offset scaler, two gain mixers,
// two octave-controlled mixers, a panning stereo amplifier, a ten-pair stereo selector and a
// stereo crossfade. Class modules behind the record bridge; parameter changes reach the audio
// through ramps that advance once per output sample.
#pragma once

#include <array>

#include "dsp/ramp.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class OmbrelGain : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "ombrel_gain";
  enum Id { Gain = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  SmoothParameter_T<ExponentialDriver> gain_;
};

class MicroDelay : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "micro_delay";
  static constexpr int kBufferSize = 4096;
  enum Id { Delay = 1 };

  void initialize(std::istream& creationText) override;

  void process(int frames) override;

private:
  Parameter_T<LinearDriver, ParameterFloatValue> delay_;
  std::array<float, kBufferSize> buffer_{};
  int write_ = 0;
  int read_ = 0;
};

class ScalerModule : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "scaler_module";

  // Reads the offset, then the scale; a value missing or not finite reads as 0.
  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  float offset_ = 0;
  float scale_ = 0;
};

// N inputs, each with its own gliding gain "Gain1".."GainN".
template <int N>
class MixerWithGain : public StandardModule {
public:
  static constexpr int numInputs = N;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = N == 3 ? "mixer_with_gain_3" : "mixer_with_gain_4";
  // Input k's gain (1..N).
  static constexpr int gainId(int input) { return input; }


  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  bool ramping() const;

  std::array<DirectSmoothParameter, N> gains_{};
};

using MixerWithGain3 = MixerWithGain<3>;
using MixerWithGain4 = MixerWithGain<4>;

// Multiplies by 2^control, the power taken again only when the control moves.
class OctaveFactor {
public:
  float at(float control);

private:
  bool known_ = false;
  float control_ = 0;
  float factor_ = 1;
};

class ResMixerModule : public StandardModule {
public:
  static constexpr int numInputs = 5;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "res_mixer";

  void process(int frames) override;

private:
  OctaveFactor factor_;
};

class Res2InputModModule : public StandardModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "res_2_input_mod";

  void process(int frames) override;

private:
  OctaveFactor factor_;
};

class KaspinStereoAmp : public StandardModule {
public:
  static constexpr int numInputs = 3;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "kaspin_stereo_amp";
  enum Id { Gain = 1, Pan };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

private:
  void aim(float panInput);

  Parameter_T<SquareDriver, ParameterFloatValue> gain_;
  Parameter_T<LinearDriver, ParameterFloatValue> pan_;
  SmoothRamp left_{};
  SmoothRamp right_{};
  float lastPan_ = 0;
};

class SmoothStereoSelector : public StandardModule {
public:
  static constexpr int kPairs = 10;
  static constexpr int numInputs = 2 * kPairs;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "smooth_stereo_selector";
  enum Id { Selector = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;

private:
  DirectParameter selector_;
  std::array<SmoothRamp, kPairs> fades_{};
};

class OmbrelStereoCrossfade : public StandardModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "ombrel_stereo_crossfade";
  enum Id { Crossfade = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  SmoothParameter_T<LinearDriver> crossfade_;
};
