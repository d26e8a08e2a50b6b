// The partner-product voice sources: KaspinNoiseSource ("kaspin_noise_source"), gated white
// noise through a selectable filter and an envelope, added to an input; and KaspinPitchModule
// ("kaspin_pitch_module"), a pitch with transposition and a pitch envelope that jumps at each
// note and glides back. Class modules behind the record bridge.
#pragma once

#include <cstdint>

#include "dsp/ramped_biquad.h"
#include "dsp/rand15.h"
#include "dsp/segment_envelope.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/mix_parameters.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"

// Holds the state of two gated voice sources that work alike: initialize builds the envelope and
// registers the parameters, parameterChanged passes times and levels on to the envelope, and
// process runs sample by sample. The noise source also keeps filter sections, a random generator
// and an update countdown between blocks; the pitch source keeps the last gate state to find note
// starts.
class KaspinNoiseSource : public StandardModule {
public:
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "kaspin_noise_source";
  // Unnumbered entries count on from the one before: FilterFreq is 5 and ReleaseTime 13. Inserting
  // an entry would renumber those after it.
  enum Id {
    OnOff = kOnOffParameterId, Volume = 1, VolumeMod = 2, FilterType = 4, FilterFreq, FilterFreqMod,
    FilterEnvToFreqMod, FilterQ, FilterWidth, AttackTime, DecayTime, SustainAmp, ReleaseTime
  };
  // The order has to match the option names given to filterType_, and updateFilter relies on
  // Lowpass to Bandpass being consecutive.
  enum Type { Lowpass = 0, Highpass, Bandpass, LowAndHigh };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;
  // Overwrites the generator's state, so the same seed repeats the same noise; reset leaves the
  // state alone.
  void setNoiseSeed(uint32_t seed) { random_.state = seed; }

private:
  void updateFilter();
  void silenceFilters();
  float drawNoise();

  EnumParameter onOff_;
  SmoothParameter_T<ExponentialDriver> volume_;
  Parameter_T<LinearDriver, ParameterFloatValue> volumeMod_;
  EnumParameter filterType_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> filterFreq_;
  Parameter_T<LinearDriver, ParameterFloatValue> filterFreqMod_;
  ModulationMatrixParameter<10> envToFreq_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> filterQ_;
  Parameter_T<LinearDriver, ParameterFloatValue> filterWidth_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> attack_, decay_;
  Parameter_T<SquareDriver, ParameterFloatValue> sustain_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> release_;
  SegmentEnvelope envelope_;
  RampedBiquad section1_, section2_;
  int updateCountdown_ = 0;
  int updatePeriod_ = 0;
  // Holds its value between updates; 1 means no shift of the filter frequency.
  float frequencyFactor_ = 1;
  Rand15 random_;
};

class KaspinPitchModule : public StandardModule {
public:
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "kaspin_pitch_module";
  enum Id { PitchEnvAmount = 1, PitchEnvAmountMod, PitchEnvTime, FineTune, Transpose };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override { envelope_.reset(); }

private:
  Parameter_T<LinearDriver, ParameterFloatValue> amount_, amountMod_;
  Parameter_T<ExponentialDriver, ParameterFloatValue> time_;
  Parameter_T<LinearDriver, ParameterFloatValue> fineTune_;
  Parameter_T<LinearDriver, ParameterIntValue> transpose_;
  SegmentEnvelope envelope_;
  // Kept across blocks, so a gate held over a block border does not count as a new note.
  bool previousGate_ = false;
};
