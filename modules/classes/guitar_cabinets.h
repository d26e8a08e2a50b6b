// The guitar cabinets: "guitar_cabinet" (the speaker's inverted rear wave added back, band
// limits, and a stereo air path of four early reflections) and "guitar_cabinet_2" (an open or
// closed cabinet with a high shelf). Fixed filter networks designed once at initialize.
#pragma once

#include <array>

#include "dsp/ramped_biquad.h"
#include "modular/class_bridge/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/mix_parameters.h"

// The wave from the back of the speaker: the inverted input, delayed and low-passed.
class CabinetRearWave {
public:
  static constexpr int kSize = 4096;
  static constexpr int kMask = kSize - 1;

  void init(float rate, float seconds, float lowpassAngle);
  float step(float x);
  void clear();
  float at(int index) const { return buffer_[index & kMask]; }
  int writeIndex() const { return write_; }

private:
  std::array<float, kSize> buffer_{};
  int read_ = 0, write_ = 0;
  RampedBiquad lowpass_;
};

class GuitarCabinetModule : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "guitar_cabinet";
  enum Id { OnOff = kOnOffParameterId, AirMix = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void reset() override;

private:
  EnumParameter onOff_;
  ConstantPowerMixParameter airMix_;
  CabinetRearWave rear_;
  std::array<int, 4> taps_{};
  RampedBiquad h1_, h2_;
  std::array<RampedBiquad, 4> lowpasses_;
};

class GuitarCabinet2Module : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "guitar_cabinet_2";
  enum Id { OnOff = kOnOffParameterId, OpenClosed = 1 };


  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void reset() override;

private:
  EnumParameter onOff_, openClosed_;
  CabinetRearWave rear_;
  RampedBiquad highpass_, shelf_, onePole_, lowpass_;
};

ModuleRecord* create_guitar_cabinet(const char* creation_text);
ModuleRecord* create_guitar_cabinet_2(const char* creation_text);
