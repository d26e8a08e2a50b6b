// The band filter: corners B/2 octaves either side of the middle, a fixed Q of about 0.707 on
// both sections, coefficient glides for changes by message, a wet ramp for the switch.
#include "modules/classes/band_filter.h"

#include <algorithm>

#include "dsp/constants.h"
#include "dsp/fast_exp2.h"

namespace {

// 1 / (2Q) for Q = 0.707; times the sine of the corner angle it gives the cookbook's alpha.
constexpr float kAlphaFactor = 0.7072136f;
constexpr float kLowestCorner = 50;
constexpr float kHighestCorner = 18000;

}  // namespace

void OmbrelFilter::initialize(std::istream&) {
  for (RampedBiquad* section : {&low_, &high_}) {
    section->init(static_cast<float>(samplingRate));
  }
  // A hundredth of a second: 441 steps at 44100 Hz, one per sample.
  wet_ = {1, 1, 0, 0, static_cast<int>(samplingRate / 100)};
  on_ = true;
  crossfading_ = false;
  // All three are initialised before the first is registered, because design reads the middle and
  // the bandwidth together.
  onOff_.init(OnOff, 0, 1, 1, "on_off", parameter_unit::OnOff);
  midFreq_.init(MidFreq, 50, 18000, 1000, "mid_freq", parameter_unit::Hertz);
  bandwidth_.init(Bandwidth, 0.5f, 9, 1, "bandwidth", parameter_unit::Unitless);
  addParameter(&onOff_, 0);
  addParameter(&midFreq_, 0);
  addParameter(&bandwidth_, 0);
}

void OmbrelFilter::design(bool snap) {
  // A bandwidth of 1 gives g = 1.414, so 1000 Hz has corners at 1414 and 707 Hz. At 9 octaves g is
  // 22.6, and the corners stop at 18000 and 50 Hz.
  const float g = fast_exp2_single_ln2(bandwidth_.value.get() * 0.5f);
  const float f0 = midFreq_.value.get();
  const float rate = static_cast<float>(samplingRate);
  const float upper = std::clamp(f0 * g, kLowestCorner, kHighestCorner);
  const float lower = std::clamp(f0 / g, kLowestCorner, kHighestCorner);
  const CosSin lowAngle = limited_cos_sin(upper * kTwoPiF / rate);
  const CosSin highAngle = limited_cos_sin(lower * kTwoPiF / rate);
  low_.setTargets(cookbook_lowpass(lowAngle.c, lowAngle.s * kAlphaFactor));
  high_.setTargets(cookbook_highpass(highAngle.c, highAngle.s * kAlphaFactor));
  if (!snap) return;
  for (RampedBiquad* section : {&low_, &high_}) {
    section->snap();
  }
}

// A switch by message fades; a registration or a loaded state switches at once.
void OmbrelFilter::switchOver(int reason) {
  const bool wanted = onOff_.getValue() != 0;
  if (reason != 2) {
    on_ = wanted;
    wet_.jumpTo(on_ ? 1.0f : 0.0f);
    crossfading_ = false;
    return;
  }
  if (wanted == on_) return;
  // on_ turns at once while the sound follows over the ramp; crossfading_ keeps process filtering
  // through a fade-out.
  wet_.retarget(wanted ? 1.0f : 0.0f);
  on_ = wanted;
  crossfading_ = true;
}

void OmbrelFilter::parameterChanged(int id, int reason) {
  if (id == OnOff) switchOver(reason);
  else if (id == MidFreq || id == Bandwidth) design(reason != 2);
}

void OmbrelFilter::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  // While bypassed the sections are not stepped and keep their state.
  if (!on_ && !crossfading_) {
    std::copy(in, in + frames, out);
    return;
  }
  for (int i = 0; i < frames; ++i) out[i] = high_.step(low_.step(in[i]));
  if (!crossfading_) return;
  // The dry input is read again after out has been filled, so the two buffers must be distinct.
  for (int i = 0; i < frames; ++i) {
    out[i] = (1 - wet_.current) * in[i] + wet_.current * out[i];
    wet_.advance();
  }
  // Tested by equality, so the ramp has to land exactly on its target; until then each block is
  // filtered and blended.
  if (wet_.current == wet_.target) crossfading_ = false;
}
