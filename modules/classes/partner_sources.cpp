// The partner-product sources: the noise source's filter designs, modulation updates and
// envelope; the pitch module's jump at each note and its exponential return.
#include "modules/classes/partner_sources.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "dsp/fast_exp2.h"

namespace {

// Produces noise and pitch sample by sample under gate-driven segment envelopes. For noise, each
// sample ticks the envelope, draws a value, at intervals redesigns the filter, then filters,
// scales and adds the through input; frequencyFactor_ carries the latest modulation into redesigns
// that a parameter change triggers. For pitch, a rising gate sets the envelope's start level just
// before the tick, and the result is added to the pitch inputs and the tuning. In both,
// parameterChanged addresses envelope segments by the order in which initialize adds them.
constexpr float kLpHpAlpha = 0.7072136f;

// Alpha is sin(w) / 2Q, so q has to be above zero; the parameter's range starts at 0.2. A type
// that is neither high-pass nor band-pass gets the low-pass, so updateFilter screens the type
// first.
BiquadDesign<float> noise_design(int type, float frequency, float q, float rate) {
  const CosSin w = limited_cos_sin(frequency * kTwoPiF / rate);
  const float alpha = w.s / (2 * std::min(q, 100.0f));
  if (type == KaspinNoiseSource::Highpass) return cookbook_highpass(w.c, alpha);
  if (type == KaspinNoiseSource::Bandpass) return cookbook_bandpass(w.c, w.s, alpha);
  return cookbook_lowpass(w.c, alpha);
}

// The targets have to be set before the jump, which moves the coefficients onto them.
void set_now(RampedBiquad& section, const BiquadDesign<float>& d) {
  section.setTargets(d);
  section.jumpCoefficients();
}

}  // namespace

void KaspinNoiseSource::initialize(std::istream&) {
  const float rate = static_cast<float>(samplingRate);
  envelope_ = SegmentEnvelope();
  envelope_.setSamplingRate(rate);
  // The order fixes the indices used in parameterChanged: 0 is the attack, 1 the decay with the
  // sustain level, 2 the release. The levels and times match the defaults of the parameters below.
  envelope_.addSegment(1, 0.2f, 0, false);
  envelope_.addSegment(0, 2, 0, true);
  envelope_.addSegment(0, 2, 0, false);
  for (RampedBiquad* s : {&section1_, &section2_}) {
    s->init(rate, {0, 0, 0, 1, 0, 0});
  }
  updatePeriod_ = updateCountdown_ = static_cast<int>(samplingRate / 100);
  frequencyFactor_ = 1;
  onOff_.init(OnOff, 1, "on_off", "Off", "On", nullptr);
  volume_.init(Volume, 0.001f, 1, 0.1f, static_cast<int>(samplingRate / 100), "volume",
               parameter_unit::GainDecibel);
  volumeMod_.init(VolumeMod, -1, 1, 0, "volume_mod", parameter_unit::Unitless);
  filterType_.init(FilterType, 0, "filter_type", "Lowpass", "Highpass", "Bandpass", "LP+HP",
                   nullptr);
  filterFreq_.init(FilterFreq, 50, 18000, 1000, "filter_freq", parameter_unit::Hertz);
  filterFreqMod_.init(FilterFreqMod, -1, 1, 1, "filter_freq_mod", parameter_unit::Unitless);
  envToFreq_.id = FilterEnvToFreqMod;
  envToFreq_.name = "filter_env_to_freq_mod";
  envToFreq_.value = 0;
  envToFreq_.midi = 63.5f;
  filterQ_.init(FilterQ, 0.2f, 3, 0.70710677f, "filter_Q", parameter_unit::Unitless);
  filterWidth_.init(FilterWidth, 0.5f, 9, 1, "filter_width", parameter_unit::Unitless);
  attack_.init(AttackTime, 0.0005f, 20, 0.2f, "attack_time", parameter_unit::Seconds);
  decay_.init(DecayTime, 0.002f, 60, 2, "decay_time", parameter_unit::Seconds);
  sustain_.init(SustainAmp, 0, 1, 0, "sustain_amp", parameter_unit::GainDecibel);
  release_.init(ReleaseTime, 0.002f, 60, 2, "release_time", parameter_unit::Seconds);
  // The list type is spelled out because the pointers have different types, from which a braced
  // list could not deduce one.
  for (Parameter* p : std::initializer_list<Parameter*>{
           &onOff_, &volume_, &volumeMod_, &filterType_, &filterFreq_, &filterFreqMod_,
           &envToFreq_, &filterQ_, &filterWidth_, &attack_, &decay_, &sustain_, &release_}) {
    addParameter(p, 0);
  }
}

// Every redesign takes effect at once: the modulation steps are audible as steps, as they are
// meant to be. The sections keep their history, since clearing it at each 10 ms update gates the
// noise at 100 Hz, near silence at every step on a low corner.
void KaspinNoiseSource::updateFilter() {
  const int type = filterType_.getMidiInt();
  const float rate = static_cast<float>(samplingRate);
  // The factor is the one from the last modulation step, so turning a knob between steps does not
  // drop the modulation.
  const float f = frequencyFactor_ * filterFreq_.value.get();
  if (type >= Lowpass && type <= Bandpass) {
    set_now(section1_, noise_design(type, f, filterQ_.value.get(), rate));
  } else if (type == LowAndHigh) {
    // The corners lie half the width, in octaves, either side of f. With f = 1000 and width 2, j
    // is about 2: the low-pass sits near 2000 Hz and the high-pass near 500 Hz, so "low" is the
    // upper corner.
    const float j = fast_exp2_single_ln2(filterWidth_.value.get() * 0.5f);
    const float low = std::max(std::min(f * j, 18000.0f), 50.0f);
    const float high = std::max(std::min(f / j, 18000.0f), 50.0f);
    const CosSin wl = limited_cos_sin(low * kTwoPiF / rate);
    const CosSin wh = limited_cos_sin(high * kTwoPiF / rate);
    // The constant stands where noise_design has 1 / 2Q, which makes Q about 0.707 here; the Q
    // parameter has no effect on this type.
    set_now(section1_, cookbook_lowpass(wl.c, kLpHpAlpha * wl.s));
    set_now(section2_, cookbook_highpass(wh.c, kLpHpAlpha * wh.s));
  }
}

// Treats both sections whatever the type, since the second may still hold history from an earlier
// LowAndHigh setting.
void KaspinNoiseSource::silenceFilters() {
  for (RampedBiquad* s : {&section1_, &section2_}) {
    s->snap();
  }
}

// The volume and the modulation depths need no case, because process reads them itself.
void KaspinNoiseSource::parameterChanged(int id, int) {
  switch (id) {
    case FilterType:
    case FilterFreq:
    case FilterQ:
    case FilterWidth: updateFilter(); break;
    case AttackTime: envelope_.setSegmentTime(0, attack_.value.get()); break;
    case DecayTime: envelope_.setSegmentTime(1, decay_.value.get()); break;
    case SustainAmp: envelope_.setSegmentLevel(1, sustain_.value.get()); break;
    case ReleaseTime: envelope_.setSegmentTime(2, release_.value.get()); break;
    case OnOff:
      if (onOff_.getMidiInt() != 0) break;
      envelope_.reset();
      silenceFilters();
      break;
    default: break;
  }
}

void KaspinNoiseSource::reset() {
  envelope_.reset();
  silenceFilters();
  StandardModule::reset();
}

// A 15-bit draw mapped to -1 .. 1.
float KaspinNoiseSource::drawNoise() {
  // The factor is 2 / 32767: a draw of 0 gives -1 and 32767 gives 1.
  return static_cast<float>(random_.next()) * 6.1037019e-05f - 1;
}

void KaspinNoiseSource::process(int frames) {
  const float* in[numInputs] = {inputBuffer(1), inputBuffer(2), inputBuffer(3), inputBuffer(4)};
  float* out = outputBuffer(1);
  if (onOff_.getMidiInt() == 0) {
    // Switched off, input 4 passes unchanged; the envelope, the countdown and the ramps are not
    // advanced on this path.
    std::copy(in[3], in[3] + frames, out);
    return;
  }
  const int type = filterType_.getMidiInt();
  const float volumeMod = volumeMod_.value.get();
  const float freqMod = filterFreqMod_.value.get();
  const float envMod = envToFreq_.value;
  for (int i = 0; i < frames; ++i) {
    const float e = envelope_.tick(in[0][i] > 0.5f, 0, 0);
    const float noise = drawNoise();
    // The test sees the count before the decrement, so a period of 441 gives an update on every
    // 442nd sample. The count runs on across blocks.
    if (updateCountdown_-- < 1) {
      updateCountdown_ = updatePeriod_;
      // The last condition matters once both depths are back at zero: a factor left over from
      // earlier modulation is then computed afresh instead of staying in the corner frequency.
      if (freqMod != 0 || envMod != 0 || frequencyFactor_ != 1) {
        frequencyFactor_ = fast_exp2_single_ln2(freqMod * in[1][i]) * fast_exp2_single_ln2(envMod * e);
        updateFilter();
      }
    }
    float y = section1_.step(noise);
    // In series, the low-pass followed by the high-pass leaves the band between their corners.
    if (type == LowAndHigh) y = section2_.step(y);
    float a = e * y;
    if (volumeMod != 0 && in[2][i] != 0) a *= fast_exp2_single_ln2(in[2][i] * volumeMod);
    out[i] = volume_.value.current * a + in[3][i];
    for (int r = 0; r < rampCount; ++r) ramps[r]->advance();
  }
}

void KaspinPitchModule::initialize(std::istream&) {
  envelope_ = SegmentEnvelope();
  envelope_.setSamplingRate(static_cast<float>(samplingRate));
  // Segment 0 takes no time and holds the jump's level; segment 1 falls to 0 over the envelope
  // time.
  envelope_.addSegment(1, 0, 0, false);
  envelope_.addSegment(0, 0.5f, 1, false);
  // Each note starts at its jump: the start level is set to it at the rising edge, and the
  // retrigger rule puts the value there even while a decay still runs.
  envelope_.setStartRamp(true);
  envelope_.setStartRampTime(0);
  previousGate_ = false;
  amount_.init(PitchEnvAmount, -1, 1, 0, "pitch_env_amount", parameter_unit::Unitless);
  amountMod_.init(PitchEnvAmountMod, -1, 1, 0, "pitch_env_amount_mod", parameter_unit::Unitless);
  time_.init(PitchEnvTime, 0.001f, 10, 0.5f, "pitch_env_time", parameter_unit::Seconds);
  fineTune_.init(FineTune, -0.5f, 0.5f, 0, "fine_tune", parameter_unit::Unitless);
  transpose_.init(Transpose, -48, 48, 0, "transpose", parameter_unit::Unitless);
  for (Parameter* p : std::initializer_list<Parameter*>{&amount_, &amountMod_, &time_,
                                                        &fineTune_, &transpose_}) {
    addParameter(p, 0);
  }
}

void KaspinPitchModule::parameterChanged(int id, int) {
  // The envelope works on the size of the amount alone; process puts the sign back, so negative
  // amounts share the same segments.
  if (id == PitchEnvAmount) envelope_.setSegmentLevel(0, std::fabs(amount_.value.get()));
  else if (id == PitchEnvAmountMod) envelope_.setSegmentLevelSensitivity(0, amountMod_.value.get());
  else if (id == PitchEnvTime) envelope_.setSegmentTime(1, time_.value.get());
}

void KaspinPitchModule::process(int frames) {
  const float* gate = inputBuffer(1);
  const float* pitch = inputBuffer(2);
  const float* offset = inputBuffer(3);
  const float* amountIn = inputBuffer(4);
  float* out = outputBuffer(1);
  // Semitones become octaves, the unit of the pitch inputs: a transposition of 12 adds 1.
  const float base =
      (transpose_.getValue() + fineTune_.value.get()) * kOctavePerSemitone;
  const float amount = amount_.value.get();
  // Without an envelope amount the output is a plain sum, and neither the envelope nor
  // previousGate_ moves.
  if (amount == 0) {
    for (int i = 0; i < frames; ++i) out[i] = pitch[i] + offset[i] + base;
    return;
  }
  const float sign = amount > 0 ? 1.0f : -1.0f;
  for (int i = 0; i < frames; ++i) {
    const bool on = gate[i] > 0.5f;
    if (on && !previousGate_) {
      const float m = amountIn[i];
      // Taken from the input at the edge and held for the note. An amount of -0.5 with input 1 and
      // depth 1 gives a start level of about 1, which the sign turns into a drop of one octave.
      envelope_.setStartLevel(std::fabs(amount) * fast_exp2_single_ln2(m * amountMod_.value.get()));
    }
    previousGate_ = on;
    const float v = envelope_.tick(on, 0, 0);
    out[i] = pitch[i] + offset[i] + base + sign * v;
  }
}
