// The gains glide per sample, except the square-law volume, which reads its ramp once a block.
#include "modules/classes/volume_modules.h"

namespace {

// Scales audio by smoothed gains, with ramp lengths worked out from the sampling rate in
// initialize. Each process uses the current ramp value before advancing it, so ramps left
// unfinished by one block continue in the next.
constexpr float kOpenLimit = 1.7e38f;

void init_gain(DirectSmoothParameter& p, int id, const char* name, int rampLength) {
  p.ramp = {1, 1, 0, 0, rampLength};
  p.id = id;
  p.minimum = 0;
  p.maximum = kOpenLimit;
  p.name = name;
}

}  // namespace

void StereoVolumeWithSideChain::initialize(std::istream&) {
  // At 44100 Hz this is 441 samples.
  const int length = static_cast<int>(static_cast<float>(samplingRate) * 0.01f);
  init_gain(gain_, Gain, "Gain", length);
  init_gain(sideChainGain_, SideChainGain, "SideChainGain", length);
  addParameter(&gain_, 0);
  addParameter(&sideChainGain_, 0);
}

void StereoVolumeWithSideChain::process(int frames) {
  const float* in[4] = {inputBuffer(1), inputBuffer(2), inputBuffer(3), inputBuffer(4)};
  float* left = outputBuffer(1);
  float* right = outputBuffer(2);
  for (int i = 0; i < frames; ++i) {
    const float g = gain_.ramp.current, s = sideChainGain_.ramp.current;
    // The main gain covers the side chain too: 0.5 plus a side chain of 0.2 at 0.5, times 2, gives
    // 1.2.
    left[i] = (in[2][i] * s + in[0][i]) * g;
    right[i] = (in[3][i] * s + in[1][i]) * g;
    sideChainGain_.ramp.advance();
    gain_.ramp.advance();
  }
}

void KaspinStereoVolumeModule::initialize(std::istream&) {
  gain_.init(Gain, 0, 2, 1, static_cast<int>(samplingRate / 1000), "gain",
             parameter_unit::GainDecibelOrOff);
  addParameter(&gain_, 0);
}

void KaspinStereoVolumeModule::process(int frames) {
  // With a 48-sample ramp and 64 frames, a change is heard as one step at the next block.
  const float g = gain_.value.current;
  const float* in[2] = {inputBuffer(1), inputBuffer(2)};
  float* out[2] = {outputBuffer(1), outputBuffer(2)};
  for (int i = 0; i < frames; ++i) {
    out[0][i] = in[0][i] * g;
    out[1][i] = in[1][i] * g;
    for (SmoothRamp* r : ramps) r->advance();
  }
}

void PlainGain::initialize(std::istream&) {
  init_gain(gain_, Gain, "Gain", static_cast<int>(samplingRate / 100));
  addParameter(&gain_, 0);
}

void PlainGain::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  SmoothRamp& g = gain_.ramp;
  int i = 0;
  // Once the ramp has landed exactly on its target, the loop below finishes the block without
  // advancing it.
  for (; i < frames && g.current != g.target; ++i) {
    out[i] = in[i] * g.current;
    g.advance();
  }
  for (; i < frames; ++i) out[i] = in[i] * g.current;
}
