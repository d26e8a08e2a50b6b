// The constant-power crossfade of ConstantPowerMixParameter.
#include "parameters/mix_parameters.h"

#include "dsp/pan_curve.h"

namespace {
float unit_limited(float x) { return limit_to(x, 0.0f, 1.0f); }
}  // namespace

void ConstantPowerMixParameter::headForMix() {
  secondGain.retarget(pan_curve(0.25f * mix));
  firstGain.retarget(pan_curve(0.25f - 0.25f * mix));
}

void ConstantPowerMixParameter::init(int newId, float newMix, float newMaximum, int rampLength,
                                     const char* newName) {
  name = newName ? newName : "";
  id = newId;
  firstGain.length = secondGain.length = rampLength;
  mix = unit_limited(newMix);
  firstGain.jumpTo(pan_curve(0.25f - 0.25f * mix));
  secondGain.jumpTo(pan_curve(0.25f * mix));
  maximum = newMaximum;
  midi = newMix * 127.0f;
}

int ConstantPowerMixParameter::getMidiInt() const {
  return (midi >= 63.5f && midi < 64.0f) ? 64 : int_toward_zero(midi);
}

// NaN has no position on the knob and would reach both gains. Beyond 0..127 the mix would pass
// its maximum, which a load holds it to.
void ConstantPowerMixParameter::setMidi(float m) {
  if (std::isnan(m)) return;
  m = midi_limited(m);
  const float normalized = (m > 63.5f && m <= 64.0f) ? 0.5f : m * taper::kInv127;
  midi = m;
  mix = unit_limited(maximum * normalized);
  headForMix();
}

// A negative value (and NaN) is the first signal alone.
void ConstantPowerMixParameter::setValue(float v) {
  mix = v >= 0.0f ? unit_limited(std::min(v, maximum)) : 0.0f;
  headForMix();
  const float r = mix / maximum * 127.0f;
  midi = (r >= 63.5f && r < 64.0f) ? 64.0f : r;
}

// A loaded mix is in force at once: both gains jump to their targets.
void ConstantPowerMixParameter::setStateText(const std::string& text) {
  double x = 0.0;
  if (!number_parse_finite(text.c_str(), x)) return;
  setValue(limit_to(x, -1.0f, 1.0f));
  firstGain.jump();
  secondGain.jump();
}

std::string ConstantPowerMixParameter::getDisplayText() const {
  return std::to_string(int_toward_zero(mix * 100.0f)) + "%";
}
