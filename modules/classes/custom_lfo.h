// KaspinCustomLfoModule ("kaspin_custom_lfo"): an LFO of seven waveforms at a free rate or
// locked to the synth's tempo, restarted by a gate, with a phase offset and exponential level
// and rate inputs. Voice copies can be brought into phase with the master.
#pragma once

#include "dsp/rand15.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"

class CSyncInputPort;

class KaspinCustomLfoModule : public StandardModule {
public:
  static constexpr int numInputs = 3;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "kaspin_custom_lfo";
  static constexpr int kSyncRequest = 8;
  enum Id {
    OnOff = kOnOffParameterId, Waveform = 1, Rate = 2, Sync = 3, SyncRate = 4, Amount = 5,
    Phase = 7, Retrig = 8
  };
  enum Shape { Sine, Square, Triangle, RampUp, RampDown, SampleAndHold, RandomRamp };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  bool handlesRequest(int code) override { return code == kSyncRequest; }
  bool request(int code, va_list* args) override;

  void syncVoicePhases();
  float phase() const { return phase_; }
  float increment() const { return increment_; }

private:
  bool synced() const { return sync_.getValue() == 1 && source_; }
  float syncedIncrement() const;
  float freeIncrement() const;
  float shape(float p) const;
  void drawNext();
  void advanceRamps();

  EnumParameter onOff_;
  EnumParameter waveform_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> rate_;
  EnumParameter sync_;
  EnumParameter syncRate_;
  SmoothParameter_T<LinearDriver> amount_;
  Parameter_T<LinearDriver, ParameterFloatValue> phaseSetting_;
  EnumParameter retrig_;
  float phase_ = 0;
  float increment_ = 0;
  float rateMultiplier_ = 1;
  int shape_ = Sine;
  float currentRandom_ = 0, previousRandom_ = 0;
  float lastPhaseSetting_ = 0;
  bool previousGate_ = false;
  bool wasRunning_ = false;
  CSyncInputPort* source_ = nullptr;
  Rand15 random_;
};
