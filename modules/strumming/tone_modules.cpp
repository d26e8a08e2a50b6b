/*
 * Implements two filters, a modulation scaler and a level follower, all working sample by sample.
 * The filters change their section targets in parameterChanged, so process only runs the samples
 * through the sections in series. The modulation scaler instead reads keyswitch events during its
 * block, and the follower writes no output, only its level fields. Initialize has to come first,
 * because it gives the sections and the level coefficient the sampling rate.
 */
#include "dsp/constants.h"
#include "modules/strumming/tone_modules.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kLowestCut = 5.9604645e-8f;  // 2^-24
constexpr float kLowCutQ = 0.82f;
constexpr float kEqLowCutQ = 0.7f;
// The whole 1 / 0.6: the shelf term 2 * sqrt(A) * alpha cancels the 2 in alpha = sin / (2 * Q).
constexpr float kShelfHalfInverseQ = 1.6666666f;  // 1 / Q at Q 0.6
// Used as alpha = 1.25 * sin, which is sin / (2 * Q) at Q 0.4.
constexpr float kMidHalfInverseQ = 1.25f;
constexpr float kLowShelfHz = 500.0f;
constexpr float kHighShelfHz = 3000.0f;
constexpr float kOverrideAmount = 0.6f;
constexpr float kCentre = 0.5f;

// Jumps unless an ordinary set asks for a glide.
bool snaps(int reason) { return reason != 2; }

void set_highpass(RampedBiquad& section, float hz, float q, bool snap) {
  const CosSin w = clamped_cos_sin(design_angle(hz, section.sampleRate()));
  section.setTargets(cookbook_highpass(w.c, w.s / (2 * q)));
  if (snap) section.snap();
}

CosSin unclamped_cos_sin(float hz, float rate) {
  const double w = design_angle(hz, rate);
  return {static_cast<float>(std::cos(w)), static_cast<float>(std::sin(w))};
}

void set_shelf(RampedBiquad& section, bool low, float hz, float gain, bool snap) {
  const CosSin w = unclamped_cos_sin(hz, section.sampleRate());
  // The shelf formulas reach a plateau of a squared, so a is the root of the wanted linear gain: a
  // gain of 4 gives a = 2 and a beta of 1.414 * 1.667 * sin.
  const float a = std::sqrt(gain);
  const float beta = std::sqrt(a) * kShelfHalfInverseQ * w.s;
  section.setTargets(low ? cookbook_low_shelf(a, w.c, beta) : cookbook_high_shelf(a, w.c, beta));
  if (snap) section.snap();
}

// The sections in series over a block.
template <std::size_t N>
void run_chain(std::array<RampedBiquad, N>& sections, const float* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    // Each input sample is read before its output is written, so both pointers may name the same
    // buffer.
    float x = in[i];
    for (RampedBiquad& s : sections) x = s.step(x);
    out[i] = x;
  }
}

}  // namespace

void Drevik2LowCut::initialize(std::istream&) {
  for (RampedBiquad& s : sections) s.init(static_cast<float>(samplingRate));
  lowCut = make_direct_parameter(kLowCutId, "low_cut", 16.0f, kLowestCut, kOpenBound);
  addParameter(&lowCut, 0);
}

void Drevik2LowCut::parameterChanged(int parameterId, int reason) {
  if (parameterId != kLowCutId) return;
  // All the sections share one corner. Each has a gain of Q there, so together they are at 0.82^4,
  // about 0.45.
  for (RampedBiquad& s : sections) set_highpass(s, lowCut.value, kLowCutQ, snaps(reason));
}

void Drevik2LowCut::process(int frames) {
  if (inputBuffer(1) && outputBuffer(1)) run_chain(sections, inputBuffer(1), outputBuffer(1), frames);
}

void DrevikEq::initialize(std::istream&) {
  for (RampedBiquad& s : sections) s.init(static_cast<float>(samplingRate));
  onOff.init(kOnOffParameterId, 0.0f, 1.0f, 1.0f, "on_off", parameter_unit::OnOff);
  addParameter(&onOff, 0);
  lowCut.init(kLowCutId, 16.0f, 1000.0f, 16.0f, "low_cut", parameter_unit::Hertz);
  addParameter(&lowCut, 0);
  lowGain.init(kLowGainId, 0.17f, 5.8f, 1.0f, "low_gain", parameter_unit::GainDecibel);
  addParameter(&lowGain, 0);
  midGain.init(kMidGainId, 0.17f, 5.8f, 1.0f, "mid_gain", parameter_unit::GainDecibel);
  addParameter(&midGain, 0);
  midFreq.init(kMidFreqId, 120.0f, 2500.0f, 250.0f, "mid_freq", parameter_unit::Hertz);
  addParameter(&midFreq, 0);
  highGain.init(kHighGainId, 0.17f, 5.8f, 1.0f, "high_gain", parameter_unit::GainDecibel);
  addParameter(&highGain, 0);
}

void DrevikEq::parameterChanged(int parameterId, int reason) {
  const bool snap = snaps(reason);
  if (parameterId == kLowCutId) {
    set_highpass(sections[0], lowCut.getValue(), kEqLowCutQ, snap);
  } else if (parameterId == kLowGainId) {
    set_shelf(sections[1], true, kLowShelfHz, lowGain.getValue(), snap);
  } else if (parameterId == kMidGainId || parameterId == kMidFreqId) {
    // Either mid parameter rebuilds the whole section, since its coefficients mix the frequency
    // and the gain.
    const CosSin w = unclamped_cos_sin(midFreq.getValue(), sections[2].sampleRate());
    const float alpha = kMidHalfInverseQ * w.s;
    const float g = midGain.getValue();
    // The gain scales alpha in the numerator only: at the centre frequency the ratio is exactly g,
    // and with g = 1 both halves are equal and the section is flat.
    sections[2].setTargets({1 + alpha * g, -2 * w.c, 1 - alpha * g, 1 + alpha, -2 * w.c, 1 - alpha});
    if (snap) sections[2].snap();
  } else if (parameterId == kHighGainId) {
    set_shelf(sections[3], false, kHighShelfHz, highGain.getValue(), snap);
  }
}

void DrevikEq::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  if (!in || !out) return;
  // While off, the input is copied and the sections don't run, but parameter changes still set
  // their targets.
  if (onOff.getMidiInt() == 0) {
    std::copy(in, in + frames, out);
    return;
  }
  run_chain(sections, in, out, frames);
}

void DrevikVNToneModulationAmount::initialize(std::istream&) {
  modulationAmount.init(kAmountId, -1.0f, 1.0f, 0.0f, "modulation_amount", parameter_unit::Percent);
  addParameter(&modulationAmount, 0);
  setInputCarriesEvents(1);
}

float DrevikVNToneModulationAmount::amountNow() const {
  // The knob counts double, so the held keyswitch's 0.6 equals a knob at 0.3.
  return keyswitches[kOverrideKeyswitch] != 0 ? kOverrideAmount : 2.0f * modulationAmount.getValue();
}

void DrevikVNToneModulationAmount::parameterChanged(int parameterId, int) {
  // With the keyswitch held the knob has no effect yet; process picks up its new value on release.
  if (parameterId == kAmountId && keyswitches[kOverrideKeyswitch] == 0) amount = amountNow();
}

void DrevikVNToneModulationAmount::process(int frames) {
  const MidiEventBuffer* events = inputEvents(1);
  uint64_t next = 0;
  for (int j = 0; j < frames; ++j) {
    // Events due at or before sample j act on that sample. The scan stops at the first later one,
    // so the buffer has to be in time order.
    for (; events && next < events->size() && events->at(next).time <= static_cast<uint32_t>(j);
         ++next) {
      // One event may change several keyswitches, the override among them, so that answer also
      // recomputes the amount.
      const int k = KeyswitchTracker::update(keyswitches, events->at(next));
      if (k == kOverrideKeyswitch || k == KeyswitchTracker::kSeveralChanged) amount = amountNow();
    }
    for (int m = 1; m <= numOutputs; ++m) {
      const float* in = inputBuffer(m + 1);
      float* out = outputBuffer(m);
      // A missing input counts as 0, not as the centre, so it gives -0.5 * amount.
      if (out) out[j] = ((in ? in[j] : 0.0f) - kCentre) * amount;
    }
  }
}

void DrevikSlowRms::initialize(std::istream&) {
  // Gives a time constant of 1 / 0.314, about 3.2 seconds, at any sampling rate.
  levelCoefficient = static_cast<float>(0.31415927 / samplingRate);
  levelFeedback = levelCoefficient - 1.0f;
  reset();
}

void DrevikSlowRms::reset() { peakLevel = slowLevel = 0.0f; }

void DrevikSlowRms::process(int frames) {
  const float* in = inputBuffer(1);
  if (!in) return;
  for (int i = 0; i < frames; ++i) {
    // Since the feedback is the coefficient minus 1, this is slow + k * (|x| - slow): a running
    // mean of the absolute value, with no squaring.
    slowLevel = static_cast<float>(std::fabs(static_cast<double>(in[i])) * levelCoefficient -
                                   static_cast<double>(slowLevel) * levelFeedback);
    peakLevel = std::max(peakLevel, slowLevel);
  }
}
