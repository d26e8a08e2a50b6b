// LevelModule ("level_rms"): measures its input and publishes an RMS and a peak level in whole
// decibels and a clip indicator as read-only parameters, updated about twenty times a second.
// A class module behind the record bridge.
#pragma once

#include <string>
#include <vector>

#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

class LevelModule : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 0;
  static constexpr const char* typeKey = "level_rms";
  enum Id { IntegrationTime = 1, Clip, Rms, Peak };
  static constexpr int kLevels = 128;

  // Reads the display offset in dB (0 when the text holds no integer there).
  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void parameterChanged(int id, int reason) override;

private:
  void update();
  void show(EnumParameter& meter, int index);

  Parameter_T<LinearDriver, ParameterFloatValue> integrationTime_;
  EnumParameter clip_;
  EnumParameter rms_;
  EnumParameter peak_;
  float power_ = 0;
  float k_ = 0;
  float kMinus1_ = 0;
  float peakPower_ = 0;
  bool clipped_ = false;
  int clipHold_ = 0;
  int peakHold_ = 5;
  int countdown_ = 0;
};
