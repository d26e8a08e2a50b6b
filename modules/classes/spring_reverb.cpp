// The springs run sample by sample on masked indices; a silent mix skips them whole blocks.
#include "modules/classes/spring_reverb.h"

#include <algorithm>

#include "dsp/constants.h"

namespace {

// Runs the high-passed input through parallel springs and adds their average to the unfiltered dry
// signal. In each SpringUnit, init has to come first, because it stores the rate and period from
// which the delay and damping are derived. The module then sets the public fields directly and
// calls setDelayTime last, since that turns junctionFraction into a sample position and clears the
// lines.
constexpr float kDelayTimes[GuitarSpringReverbModule::kUnits] = {0.035f, 0.038f, 0.041f};
constexpr float kJunctionFraction = 0.453f;
constexpr float kScatterValue = 0.807f;
constexpr float kDampingFrequency = 12009;
constexpr float kFeedbackGain = 0.787f;
constexpr float kAllPassGain = 0.495f;
constexpr float kAllPassSeconds = 0.0020408162f;
constexpr float kInputHighPassAngle = 1232.0804f;  // 2 pi 196 Hz times the rate
constexpr float kThird = 0.33333334f;

}  // namespace

void SpringUnit::init(float rate) {
  rate_ = rate;
  period_ = 1.0f / rate;
  delayTime_ = 0.03f;
  setDampingFrequency(1000);
  feedbackGain = 0.99f;
  junctionFraction = 0.5f;
  setScatterValue(1);
  allPassGain = 0;
  allPassDelay = 0;
  dampingMemory_ = 0;
  n_ = static_cast<int>(delayTime_ * rate_);
  j_ = static_cast<int>(n_ * junctionFraction);
  // The write index leads the read index by n_ - 1 on both lines, the spacing that setDelayTime
  // restores.
  forwardRead_ = backwardRead_ = 1;
  forwardWrite_ = backwardWrite_ = historyIn_ = historyOut_ = n_ & kMask;
  clear();
}

// Moves one end of each line and leaves the other. At 44100 Hz, 0.035 s gives 1543 samples; the
// length has to stay within kSize, or the masked indices would wrap past each other.
void SpringUnit::setDelayTime(float seconds) {
  delayTime_ = seconds;
  n_ = static_cast<int>(seconds * rate_);
  backwardWrite_ = (backwardRead_ + n_ - 1) & kMask;
  forwardRead_ = (forwardWrite_ - n_ + 1) & kMask;
  j_ = static_cast<int>(n_ * junctionFraction);
  clear();
}

void SpringUnit::setJunctionPosition(float fraction) {
  junctionFraction = fraction;
  j_ = static_cast<int>(n_ * fraction);
  clear();
}

// A value of 1 gives coefficient 0, a junction that passes both waves unchanged; 0.807 gives about
// -0.107. The value must not be -1, which would divide by zero.
void SpringUnit::setScatterValue(float v) {
  scatterValue_ = v;
  scatter_ = (v - 1) / (v + 1);
}

// Coefficients of a one-pole low-pass. Because 1 + kPrime_ equals 2 k_, a steady signal leaves
// step's damping scaled by exactly feedbackGain, whatever the frequency.
void SpringUnit::setDampingFrequency(float hertz) {
  dampingFrequency_ = hertz;
  dampingOmega_ = kTwoPiF * hertz;
  a_ = dampingOmega_ * period_;
  k_ = a_ / (a_ + 2);
  kPrime_ = (a_ - 2) / (a_ + 2);
}

void SpringUnit::clear() {
  for (auto* buffer : {&forward_, &backward_, &inputHistory_, &outputHistory_}) buffer->fill(0);
}

float SpringUnit::step(float t) {
  forward_[forwardWrite_] = t - backward_[backwardRead_];
  const float u = forward_[forwardRead_];
  inputHistory_[historyIn_] = u;
  // Both histories start at the same index and advance together, so one delayed index serves both.
  const int delayed = (historyIn_ - allPassDelay) & kMask;
  const float y = -allPassGain * u + inputHistory_[delayed] + allPassGain * outputHistory_[delayed];
  // Written back so that the next step finds this filtered value as "previous".
  forward_[forwardRead_] = y;
  outputHistory_[historyOut_] = y;
  const float previous = forward_[(forwardRead_ - 1) & kMask];
  const int junctionForward = (forwardWrite_ - j_) & kMask;
  const int junctionBackward = (backwardRead_ + j_ - 1) & kMask;
  const float b = forward_[junctionForward];
  const float s = feedbackGain * k_ * (y + previous) - kPrime_ * dampingMemory_;
  backward_[backwardWrite_] = s;
  dampingMemory_ = s;
  const float e = backward_[junctionBackward];
  // Both lines receive the same amount, so the difference between the two waves is kept.
  const float f = scatter_ * (b - e);
  forward_[junctionForward] = b + f;
  backward_[junctionBackward] = e + f;
  for (int* index : {&forwardRead_, &backwardRead_, &forwardWrite_, &backwardWrite_, &historyIn_,
                     &historyOut_}) {
    *index = (*index + 1) & kMask;
  }
  return y;
}

void GuitarSpringReverbModule::initialize(std::istream&) {
  const float rate = static_cast<float>(samplingRate);
  for (int i = 0; i < kUnits; ++i) {
    SpringUnit& unit = units_[i];
    unit.init(rate);
    unit.junctionFraction = kJunctionFraction;
    unit.setScatterValue(kScatterValue);
    unit.setDampingFrequency(kDampingFrequency);
    unit.feedbackGain = kFeedbackGain;
    unit.allPassGain = kAllPassGain;
    unit.allPassDelay = static_cast<int>(rate * kAllPassSeconds);
    unit.setDelayTime(kDelayTimes[i]);
  }
  inputFilter_.init(rate);
  // Half the corner's angle per sample: at 44100 Hz about 0.014.
  inputFilter_.setFirstOrderTargets(first_order_highpass(kInputHighPassAngle / rate * 0.5f));
  inputFilter_.snap();
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);
  mix_.init(Mix, 0, 0.5f, static_cast<int>(samplingRate / 1000), "mix");
  addParameter(&onOff_, 0);
  addParameter(&mix_, 0);
}

// Switched off, the springs fall silent, so switching on again starts without the old tail.
void GuitarSpringReverbModule::parameterChanged(int id, int) {
  if (id == OnOff && onOff_.getValue() == 0) reset();
}

void GuitarSpringReverbModule::reset() {
  for (SpringUnit& unit : units_) unit.clear();
  mix_.firstGain.jump();
  mix_.secondGain.jump();
  inputFilter_.snap();
}

void GuitarSpringReverbModule::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  SmoothRamp& dry = mix_.firstGain;
  SmoothRamp& wet = mix_.secondGain;
  // A mix of zero is not enough to skip: the ramp may still be fading, and leaving early would cut
  // it off.
  if (onOff_.getValue() == 0 || (mix_.getMidi() < 1 && dry.remaining == 0)) {
    std::copy(in, in + frames, out);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    const float t = inputFilter_.stepFirstOrder(in[i]);
    float sum = 0;
    for (SpringUnit& unit : units_) sum += unit.step(t);
    out[i] = in[i] * dry.current + sum * wet.current * kThird;
    dry.advance();
    wet.advance();
  }
}
