// The small gain stages: a stereo volume that first adds a side-chain pair at its own gain
// ("stereo_volume_with_side_chain"), a stereo volume on a square-law control that moves in
// block steps ("kaspin_stereo_volume"), and a mono gain with a 10 ms glide ("plain_gain").
#pragma once

#include "modular/class_bridge/standard_module.h"
#include "parameters/smoothing.h"

class StereoVolumeWithSideChain : public StandardModule {
public:
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "stereo_volume_with_side_chain";
  enum Id { Gain = 1, SideChainGain = 2 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  DirectSmoothParameter gain_;
  DirectSmoothParameter sideChainGain_;
};

class KaspinStereoVolumeModule : public StandardModule {
public:
  static constexpr int numInputs = 2;
  static constexpr int numOutputs = 2;
  static constexpr const char* typeKey = "kaspin_stereo_volume";
  enum Id { Gain = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  SmoothParameter_T<SquareDriver> gain_;
};

class PlainGain : public StandardModule {
public:
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;
  static constexpr const char* typeKey = "plain_gain";
  enum Id { Gain = 1 };

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

private:
  DirectSmoothParameter gain_;
};
