// Pitch signals with a falling per-note envelope, and the post-polyphony mix of the voice.
#include "modules/modal/mallet_voice_mixing.h"

#include <algorithm>

#include "dsp/constants.h"

namespace {

// Supplies the control signals at the start of the mallet voice and the stereo mix at its end. The
// pitch modulator restarts two envelopes at each rising gate and writes, for bodies A and B, a
// steady base pitch and a moving modulation signal. The mixer adds one mallet signal to a
// resonator pair, with gains that glide sample by sample.
constexpr DirectSpec kPitchSpecs[12] = {
    {"BasePitchA", 0, -kOpenBound, kOpenBound},
    {"KeyFollowA", 1, -kOpenBound, kOpenBound},
    {"LfoAmountA", 0, -kOpenBound, kOpenBound},
    {"PitchEnvAmountA", 0, -kOpenBound, kOpenBound},
    {"PitchEnvTimeA", 0, -kOpenBound, kOpenBound},
    {"PitchEnvVelModA", 0, 0, 1},
    {"BasePitchB", 0, -kOpenBound, kOpenBound},
    {"KeyFollowB", 1, -kOpenBound, kOpenBound},
    {"LfoAmountB", 0, -kOpenBound, kOpenBound},
    {"PitchEnvAmountB", 0, -kOpenBound, kOpenBound},
    {"PitchEnvTimeB", 0, -kOpenBound, kOpenBound},
    {"PitchEnvVelModB", 0, 0, 1},
};

void init_gain(DirectSmoothParameter& p, int id, const char* name, float value, int ramp) {
  p.id = id;
  p.name = name;
  p.minimum = 0;
  p.maximum = kOpenBound;
  p.ramp = {value, value, 0, 0, ramp};
}

}  // namespace

void MalletPitchModulator::initialize(std::istream&) {
  gateOn_ = false;
  for (SegmentEnvelope& envelope : envelopes_) {
    envelope.setSamplingRate(static_cast<float>(this->samplingRate));
    // Start level and time are placeholders; each note start replaces them from the parameters.
    envelope.setStartLevel(1);
    envelope.addSegment(0, 1, 0, false);
  }
  init_direct_parameters(params_, kPitchSpecs);
  // Lets process read the gate once per run, as blocks are split where it changes.
  splitInput = 1;
  for (DirectParameter& p : params_) addParameter(&p, 0);
}

void MalletPitchModulator::process(int frames) {
  if (frames <= 0) return;
  const float* in[numInputs];
  float* out[numOutputs];
  for (int k = 0; k < numInputs; ++k) in[k] = inputBuffer(k + 1);
  for (int k = 0; k < numOutputs; ++k) out[k] = outputBuffer(k + 1);
  const bool gate = in[0][0] >= 0.5f;
  const float key = in[1][0], lfo = in[4][0];
  if (gate && !gateOn_) {
    gateOn_ = true;
    const float velocity = std::clamp(in[3][0], -1.0f, 1.0f);
    // Body B's parameters follow A's six in the same order.
    for (int body = 0; body < 2; ++body) {
      const int first = body * 6;
      SegmentEnvelope& envelope = envelopes_[body];
      // Velocity scales the depth between 0 and 2 times the amount: sensitivity 0.5, velocity -1
      // and amount 12 start the envelope at 6. A negative amount makes the pitch rise to its base
      // instead.
      envelope.setStartLevel((value(PitchEnvVelModA + first) * velocity + 1) *
                             value(PitchEnvAmountA + first));
      envelope.setSegmentTime(0, value(PitchEnvTimeA + first));
      // After the new level and time are set, so that the restart begins from them.
      envelope.reset();
    }
  } else {
    gateOn_ = gate;
  }
  // Key and LFO are taken from the run's first sample, so the base pitch is constant within a run;
  // only input 3 and the envelopes move per sample.
  const float baseA = value(KeyFollowA) * key + value(BasePitchA);
  const float baseB = value(KeyFollowB) * key + value(BasePitchB);
  for (int i = 0; i < frames; ++i) {
    const float envA = envelopes_[0].tick(gate, 0, 0);
    const float envB = envelopes_[1].tick(gate, 0, 0);
    out[0][i] = baseA;
    out[1][i] = lfo * value(LfoAmountA) + in[2][i] + envA;
    out[2][i] = baseB;
    out[3][i] = lfo * value(LfoAmountB) + in[2][i] + envB;
  }
}

void MalletPostPolyphonyMixer::initialize(std::istream&) {
  // Gain changes take 10 ms, 480 samples at 48000 Hz, to avoid clicks.
  const int ramp = static_cast<int>(samplingRate * 0.01);
  init_gain(resonator_, ResonatorGain, "ResonatorGain", 1, ramp);
  // The mallet starts at gain 0, so it is not heard directly until its gain is raised.
  init_gain(mallet_, MalletGain, "MalletGain", 0, ramp);
  addParameter(&resonator_, 0);
  addParameter(&mallet_, 0);
}

void MalletPostPolyphonyMixer::process(int frames) {
  const float* in[numInputs] = {inputBuffer(1), inputBuffer(2), inputBuffer(3)};
  float* out[numOutputs] = {outputBuffer(1), outputBuffer(2)};
  for (int i = 0; i < frames; ++i) {
    const float r = resonator_.ramp.current, m = mallet_.ramp.current;
    out[0][i] = in[0][i] * r + in[2][i] * m;
    out[1][i] = in[1][i] * r + in[2][i] * m;
    // The gains move only after both outputs are written, so left and right share the same values.
    mallet_.ramp.advance();
    resonator_.ramp.advance();
  }
}
