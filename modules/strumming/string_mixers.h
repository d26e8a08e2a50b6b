// The string mixers: six (or seven) string voices summed with a volume each and an output level
// in decibels; with the synth's per-voice time saver the mixer is the voices' level watcher, so
// it mixes only awake strings and puts a silent one to sleep. Also the stereo side-chain mixer
// and the string mapper, an event placeholder.
#pragma once

#include <array>

#include "modular/class_bridge/standard_module.h"
#include "parameters/smoothing.h"

struct TimeSaverChain;
struct TimeSaverCounter;

template <int Inputs>
class StringMixerOf : public StandardModule {
public:
  static constexpr int numInputs = Inputs;
  static constexpr int numOutputs = 1;
  static constexpr int kVolumes = 6;
  static constexpr int kFirstVolumeId = 1;  // one per string
  static constexpr int kOutputVolumeId = kFirstVolumeId + kVolumes;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;
  void reset() override;
  bool request(int code, va_list* args) override;

  std::array<SmoothParameter_T<SquareDriver>, kVolumes> volume;
  SmoothParameter_T<LinearDriver> outputVolume;
  TimeSaverCounter* voiceGroups = nullptr;

private:
  void mixInputs(int first, int second, int volumeIndex, int frames);
  void watch(TimeSaverChain& group, const float* in, int frames);
  void applyOutputGain(int frames);
  std::array<float, 1024> mix{};
};

class DrevikStringMixer : public StringMixerOf<6> {
public:
  static constexpr char typeKey[] = "drevik_string_mixer";
};

// Inputs 6 and 7 share the sixth string's volume.
class Drevik2StringMixer : public StringMixerOf<7> {
public:
  static constexpr char typeKey[] = "drevik_2_string_mixer";
};

class DrevikStereoSideChainMixer : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_side_chain_mixer";
  static constexpr int numInputs = 4;
  static constexpr int numOutputs = 2;
  static constexpr int kGainId = 1;

  void initialize(std::istream& creationText) override;
  void process(int frames) override;

  SmoothParameter_T<SquareDriver> sideChainGain;
};

class DrevikStringMapperModule : public StandardModule {
public:
  static constexpr char typeKey[] = "drevik_string_mapper";
  static constexpr int numInputs = 1;
  static constexpr int numOutputs = 1;

  void initialize(std::istream& creationText) override;
  void process(int) override {}
};
