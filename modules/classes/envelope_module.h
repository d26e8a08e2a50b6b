// VnVadsr2Module ("vn_vadsr2"): a five-segment envelope (attack, decay, a timed sustain,
// release, end) with a curve per segment, level and attack-time modulation, legato, free run
// and three loop modes. A class module behind the record bridge.
#pragma once

#include <array>

#include "dsp/segment_envelope.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

class VnVadsr2Module : public StandardModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 3;
  static constexpr const char* typeKey = "vn_vadsr2";
  enum Id {
    Attack = 1, Decay, Sustain, SustainTime, Release, AmpMod, AttackMod, LinExp, LinExpD, LinExpS,
    LinExpR, LinExpNotSaved, Legato, FreeRun, Loop, OnOff = kOnOffParameterId
  };
  enum LoopMode { LoopOff = 0, LoopAD, LoopADR, LoopOnce };

  // Choice 0 ("Lin") a linear segment, any other an exponential one.
  class EnvelopeCurveParameter : public EnumParameter {};

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;
  void reset() override;
  // The voice may stop only while the envelope is idle and the last block was silent.
  bool handlesRequest(int code) override;

  const SegmentEnvelope& envelope() const { return envelope_; }

private:
  float seconds(const Parameter_T<ExponentialDriver, ParameterFloatValue>& p) const {
    return p.value.get();
  }
  int loop() const { return loop_.getMidiInt(); }
  bool timedSustain() const;
  void setSustainTime();
  void applyLoop();
  void setAllCurves();
  void processOn(int frames);
  void processOff(int frames);

  Parameter_T<ExponentialDriver, ParameterFloatValue> attack_, decay_, sustainTime_, release_;
  Parameter_T<LinearDriver, ParameterFloatValue> sustain_, ampMod_, attackMod_;
  EnvelopeCurveParameter linExp_, linExpD_, linExpS_, linExpR_, linExpNotSaved_;
  EnumParameter legato_, freeRun_, loop_, onOff_;
  SegmentEnvelope envelope_;
  float heldGate_ = 0;
  bool silent_ = false;
  int silentFrames_ = 0;
};
