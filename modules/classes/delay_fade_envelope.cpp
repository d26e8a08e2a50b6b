// A fade of at least one sample runs free of the gate; a shorter one holds where the gate
// falls, so a release during the delay keeps the signal out.
#include "modules/classes/delay_fade_envelope.h"

namespace {

constexpr float kTimeLimit = 1.7e38f;
constexpr int kLinear = 0;

}  // namespace

void DirectDelayFadeEnvelope::initialize(std::istream&) {
  rate_ = static_cast<float>(samplingRate);
  envelope_.setSamplingRate(rate_);
  envelope_.reset();
  envelope_.addSegment(0, 0, kLinear, false);
  envelope_.addSegment(1, 0, kLinear, true);
  envelope_.setStartRamp(true);
  envelope_.setStartRampTime(0);
  envelope_.setStartLevel(0);
  delay_ = make_direct_parameter(Delay, "Delay", 0, 0, kTimeLimit);
  fade_ = make_direct_parameter(Fade, "Fade", 0, 0, kTimeLimit);
  addParameter(&delay_, 0);
  addParameter(&fade_, 0);
}

void DirectDelayFadeEnvelope::parameterChanged(int id, int) {
  if (id == Delay) {
    envelope_.setSegmentTime(0, delay_.value);
  } else if (id == Fade) {
    envelope_.setSegmentTime(1, fade_.value);
    const bool runsFree = rate_ * fade_.value >= 1;
    envelope_.setFreeRun(runsFree);
    envelope_.setHoldOnRelease(!runsFree);
  }
}

void DirectDelayFadeEnvelope::process(int frames) {
  const float* gate = inputBuffer(1);
  float* level = outputBuffer(1);
  for (int i = 0; i < frames; ++i) {
    level[i] = envelope_.value();
    envelope_.tick(gate[i] > 0.5f, 0, 0);
  }
  for (int k = 2; k <= numInputs; ++k) {
    if (!isInputConnected(k) || !isOutputConnected(k)) continue;
    const float* in = inputBuffer(k);
    float* out = outputBuffer(k);
    for (int i = 0; i < frames; ++i) out[i] = level[i] * in[i];
  }
}
