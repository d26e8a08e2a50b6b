// The two LFO modules: DirectSyncLFO ("direct_sync_lfo"), free-running in cycles per minute or
// locked to a clock input at a tempo division, its phase reset by a gate; and MvStereoLfoModule
// ("mv_stereo_lfo"), two channels at a phase distance or spinning against each other, free in Hz
// or following the host tempo. Class modules behind the record bridge.
#pragma once

#include <array>

#include "modular/class_bridge/standard_module.h"
#include "modular/tempo.h"
#include "modules/classes/dsp/lfo_wave_generator.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"
#include "parameters/special_parameters.h"

class CSyncInputPort;

class DirectSyncLFO : public StandardModule {
public:
  static constexpr int numInputs = 3;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "direct_sync_lfo";
  enum Id {
    On = 1, Gain, Waveshape, PulseWidth, LfoSync, LfoRate, ResetOnGate, Dephase, QM1Compatibility
  };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  // Starts the phase again at the offset on the next sample, the on and gain ramps snapped.
  virtual void restart();

  const TempoSyncRate& sync() const { return sync_; }

private:
  float value(int id) const { return params_[id - Waveshape].value; }
  void chooseRate();
  void choosePhaseOffset();
  void chooseShape();
  float nextPhase(float clock);

  TempoSyncRate sync_{};
  LfoWaveGenerator wave_;
  DirectSmoothParameter on_;
  DirectSmoothParameter gain_;
  std::array<DirectParameter, 7> params_{};  // "Waveshape" .. "QM1Compatibility"
  float gate_ = 0;
};

class MvStereoLfoModule : public StandardModule {
public:
  static constexpr int numInputs = 0;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "mv_stereo_lfo";
  static constexpr int kSyncRequest = 8;
  enum Id {
    OnOff = kOnOffParameterId, Waveform = 1, Rate, Sync, SyncRate, Amount, StereoMode, RelativeSpin,
    RelativePhase, Phase
  };
  enum Mode { Spin = 0, PhaseLocked = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  bool handlesRequest(int code) override { return code == kSyncRequest; }
  bool request(int code, va_list* args) override;

  float phase(int channel) const { return phase_[channel]; }
  float increment(int channel) const { return increment_[channel]; }

private:
  bool synced() const { return sync_.getMidiInt() == 1 && source_; }
  bool locked() const;
  void update();
  void spinRight();
  void freeRate();
  float syncedIncrement() const;
  void chooseWaveform();
  void advance(int channel);

  EnumParameter onOff_;
  EnumParameter waveform_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> rate_;
  EnumParameter sync_;
  EnumParameter syncRate_;
  SmoothParameter_T<LinearDriver> amount_;
  EnumParameter stereoMode_;
  Parameter_T<LinearDriver, ParameterFloatValue> relativeSpin_;
  Parameter_T<LinearDriver, ParameterFloatValue> relativePhase_;
  Parameter_T<LinearDriver, ParameterFloatValue> phaseSetting_;
  std::array<float, 2> phase_{};
  std::array<float, 2> increment_{};
  float speed_ = 1;
  std::array<LfoWaveGenerator, 2> wave_;
  float lastPhaseSetting_ = 0;
  bool wasRunning_ = false;
  CSyncInputPort* source_ = nullptr;
};
