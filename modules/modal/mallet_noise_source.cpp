// The mallet noise source: control steps of one millisecond set volume, density and filter;
// per sample a held noise draw, two biquad stages with gliding coefficients and the envelope.
#include "modules/modal/mallet_noise_source.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <utility>

#include "dsp/constants.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"

namespace {

// Adds enveloped, filtered random values to a passed-through input. render cuts each run into
// control steps; a step reads pitch and LFO once, sets targets for volume and filter and a draw
// probability, and the sample loop then glides towards them. Gate state, last pitch, velocity gain
// and level scale survive between runs, since a restrike on the same pitch is matched to the sound
// before it. initialize has to come first, as it sets the rate, envelopes and limits that the rest
// relies on.
constexpr float kOpen = kOpenBound;

// A base times 2 to each of the octaves, factor by factor in that order; where factors past the
// float range meet (2^127 times 2^-127 read as infinity times 0), the octaves' sum decides.
float modulated(float base, std::initializer_list<float> octaves) {
  // Base 1000 with octaves 1 and -2 goes 1000, 2000, 500.
  float product = base;
  for (float x : octaves) product *= fast_exp2(x);
  if (!std::isnan(product)) return product;
  // A base of 0 stays 0 even when a factor has become infinite.
  if (base == 0) return 0;
  float sum = 0;
  for (float x : octaves) sum += x;
  return base * fast_exp2(sum);
}

// The noise's volume stops where depths of many octaves would take it past the float range
// once the envelope, the filter's resonance and the mix have multiplied it.
constexpr float kLoudestNoise = 1e30f;
// The velocity's gain and the restrike's level scale stay within 40 octaves of 1, so that their
// product with the volume stays a number.
constexpr float kWidestGain = 1e12f;

// In id order; the cutoff's maximum depends on the rate and is set at initialize.
constexpr DirectSpec kParameterSpecs[24] = {
    {"OnOff", 1, 0, 1},
    {"Volume", 1, 0, kOpen},
    {"VolumePitchMod", 0, -kOpen, kOpen},
    {"VolumeVelMod", 0, -kOpen, kOpen},
    {"VolumeLfoMod", 0, -kOpen, kOpen},
    {"Density", 1000, 0, kOpen},
    {"DensityEnvMod", 0, -kOpen, kOpen},
    {"DensityPitchMod", 0, -kOpen, kOpen},
    {"DensityVelMod", 0, -kOpen, kOpen},
    {"DensityLfoMod", 0, -kOpen, kOpen},
    {"FilterType", 0, -kOpen, kOpen},
    {"FilterCutoff", 1000, 5.9604645e-8f, 0},
    {"FilterQ", 0.70711f, 5.9604645e-8f, kOpen},
    {"FilterWidth", 1, 0, kOpen},
    {"FilterEnvMod", 0, -kOpen, kOpen},
    {"FilterPitchMod", 0, -kOpen, kOpen},
    {"FilterVelMod", 0, -kOpen, kOpen},
    {"FilterLfoMod", 0, -kOpen, kOpen},
    {"MixVolume", 1, 0, kOpen},
    {"Delay", 0.2f, 0, kOpen},
    {"A", 0.2f, 0, kOpen},
    {"D", 0.2f, 0, kOpen},
    {"S", 1, 0, kOpen},
    {"R", 0.2f, 0, kOpen},
};

}  // namespace

// parameterChanged addresses these segments by index, 0 for the delay to 3 for the release, so the
// order of the calls must stay.
void MalletNoiseSource::buildEnvelope(SegmentEnvelope& envelope, int curve) {
  envelope.setSamplingRate(static_cast<float>(rate_));
  envelope.setStartLevel(0);
  envelope.addSegment(0, 0, curve, false);
  envelope.addSegment(1, 0.2f, 0, false);
  envelope.addSegment(1, 2, curve, true);
  envelope.addSegment(0, 2.2f, curve, false);
  envelope.setSegmentLevelSensitivity(1, 1);
  envelope.setSegmentLevelSensitivity(2, 1);
}

void MalletNoiseSource::initialize(std::istream&) {
  rate_ = samplingRate > 0 ? static_cast<int>(samplingRate) : 44100;
  samplesPerMs_ = std::max(1, rate_ / 1000);
  setNoiseSeed(static_cast<uint32_t>(std::time(nullptr)));
  noiseVolume_ = {};
  noiseVolume_.length = samplesPerMs_;
  // Far from a real pitch, so the first note is not taken for a restrike.
  lastPitch_ = 10000;
  prevVelocityGain_ = levelScale_ = 1;
  heldNoise_ = 0;
  gateOn_ = false;
  buildEnvelope(modEnvelope_, 0);
  buildEnvelope(ampEnvelope_, 1);
  for (RampedBiquad* stage : {&stageA_, &stageB_}) stage->init(static_cast<float>(rate_));
  // High rates hold each draw for several samples, which keeps the noise's character near that of
  // 44100 Hz: 96000 Hz gives a factor of 2 and 48000 draws a second.
  holdFactor_ = std::max(1, rate_ / 44100);
  noiseRate_ = static_cast<float>(rate_) / holdFactor_;
  holdCounter_ = 0;
  init_direct_parameters(params_, kParameterSpecs);
  // The table leaves this maximum at 0, below its minimum, and std::clamp needs them in order, so
  // it is set before updateFilter runs. At 44100 Hz it is 20286 Hz, below half the rate.
  params_[FilterCutoff - 1].maximum = 0.46f * rate_;
  splitInput = 1;
  for (DirectParameter& p : params_) addParameter(&p, 0);
  updateFilter(0, 0, 0, 0, false);
}

// The generator's state must stay inside 1 .. modulus - 1, or it would stick at 0.
void MalletNoiseSource::setNoiseSeed(uint32_t seed) {
  noiseSeed_ = seed % 4294967291u == 0 ? 1u : seed;
}

// Both envelopes share the same times and sustain level. Parameters not handled here are read by
// render as it runs; switching OnOff clears the sound.
void MalletNoiseSource::parameterChanged(int id, int) {
  const int segment = id == Delay ? 0 : id == A ? 1 : id == D ? 2 : id == R ? 3 : -1;
  for (SegmentEnvelope* envelope : {&modEnvelope_, &ampEnvelope_}) {
    if (segment >= 0) envelope->setSegmentTime(segment, value(id));
    if (id == S) envelope->setSegmentLevel(2, value(S));
  }
  if (id == OnOff) reset();
}

// Ends all glides at their targets and silences the held value. The gate state is kept, so a gate
// held across the reset is not a new note, and the random sequence goes on from where it was.
void MalletNoiseSource::reset() {
  StandardModule::reset();
  modEnvelope_.reset();
  ampEnvelope_.reset();
  noiseVolume_.jump();
  for (RampedBiquad* stage : {&stageA_, &stageB_}) stage->snap();
  holdCounter_ = 0;
  heldNoise_ = 0;
}

BiquadDesign<float> MalletNoiseSource::design(int type, float frequency, float alphaFactor,
                                              float alphaDivisor) const {
  const CosSin w = limited_cos_sin(kTwoPiF * frequency / rate_);
  const float alpha = alphaFactor * w.s / alphaDivisor;
  switch (type) {
    case 1: return cookbook_lowpass(w.c, alpha);
    case 2: return cookbook_highpass(w.c, alpha);
    default: return cookbook_bandpass(w.c, w.s, alpha);
  }
}

void MalletNoiseSource::updateFilter(float pitch, float velocity, float modulation, float lfo,
                                     bool snap) {
  const DirectParameter& cutoff = params_[FilterCutoff - 1];
  const auto limit = [&](float f) { return std::clamp(f, cutoff.minimum, cutoff.maximum); };
  const float f = limit(modulated(value(FilterCutoff), {pitch * value(FilterPitchMod),
                                                        velocity * value(FilterVelMod),
                                                        modulation * value(FilterEnvMod),
                                                        lfo * value(FilterLfoMod)}));
  const float fixedQ = 0.70710355f;
  // Limited before the conversion, since a float outside the int range must not be converted; a
  // fraction is cut, so 1.9 selects type 1.
  const int type = static_cast<int>(std::clamp(value(FilterType), -8.0f, 8.0f));
  BiquadDesign<float> a, b;
  if (type >= 1 && type <= 3) {
    // Both stages get the same design with the square root of Q, so together they reach Q at the
    // corner of a low-pass or high-pass. The root is capped at 100, a Q of 10000.
    a = b = design(type, f, 1, 2 * std::min(std::sqrt(value(FilterQ)), 100.0f));
  } else if (type == 4) {
    // Type 4 makes a band from a low-pass above and a high-pass below the centre: width 1 at 1000
    // Hz gives corners at 2000 and 500 Hz, each limited again.
    const float k = fast_exp2(value(FilterWidth));
    a = design(1, limit(f * k), fixedQ, 1);
    b = design(2, limit(f / k), fixedQ, 1);
  } else {
    // Numerator equal to denominator: the stages pass the noise unchanged.
    const float w = kTwoPiF * cutoff.maximum / rate_;
    const float alpha = fixedQ * std::sin(w), c = std::cos(w);
    a = b = {1 + alpha, -2 * c, 1 - alpha, 1 + alpha, -2 * c, 1 - alpha};
  }
  for (auto [stage, d] : {std::pair{&stageA_, a}, std::pair{&stageB_, b}}) {
    stage->setTargets(d);
    if (snap) stage->snap();
  }
}

// New values appear at random moments and are held in between. A probability of 0 never passes the
// comparison, so the division is not reached.
float MalletNoiseSource::drawNoise(float probability) {
  if (holdCounter_ == 0) {
    // The product needs 64 bits before the modulus is taken.
    noiseSeed_ = static_cast<uint32_t>(static_cast<uint64_t>(noiseSeed_) * 279470273u %
                                       4294967291u);
    const float u = (noiseSeed_ & 0xffffff) * 5.9604645e-8f;
    // A u that passes is spread evenly below the probability, so the same draw also serves as the
    // value: 0.125 under 0.25 becomes 0. The range is -1 up to but not including 1.
    if (u < probability) heldNoise_ = 2 * u / probability - 1;
  }
  holdCounter_ = (holdCounter_ + 1) % holdFactor_;
  return heldNoise_;
}

void MalletNoiseSource::process(int frames) {
  const float* in[numInputs];
  for (int k = 0; k < numInputs; ++k) in[k] = inputBuffer(k + 1);
  render(in, outputBuffer(1), frames);
}

void MalletNoiseSource::render(const float* const* in, float* out, int frames) {
  if (frames <= 0) return;
  // One reading serves the whole run, because splitInput makes the bridge split blocks where the
  // gate changes.
  const bool gate = in[0][0] >= 0.5f;
  const float velocity = in[2][0];
  const float velocityGain =
      std::clamp(fast_exp2(velocity * value(VolumeVelMod)), 1 / kWidestGain, kWidestGain);
  const bool noteOn = gate && !gateOn_;
  gateOn_ = gate;
  // Kept before the reset to 1, as the restrike below still needs the scale of the interrupted
  // note.
  const float before = levelScale_;
  if (noteOn) levelScale_ = 1;
  const float mix = value(MixVolume);
  // When off, only the input passes, scaled by the mix; the envelopes, the noise and the filter
  // stand still.
  if (value(OnOff) == 0) {
    for (int i = 0; i < frames; ++i) out[i] = in[4][i] * mix;
    return;
  }
  if (noteOn && std::fabs(in[1][0] - lastPitch_) < 0.01f) {
    // The new note starts no softer than the sound it interrupts.
    const float level = ampEnvelope_.tick(false, 0, 0);
    // Compares the old loudness with the new note's gain. Level 0.8 with old gain 1 and new gain
    // 0.5 gives a scale of 1.6, and 1.6 * 0.5 is the old 0.8 again.
    if (level > velocityGain / (before * prevVelocityGain_))
      levelScale_ = std::min(level * before * prevVelocityGain_ / velocityGain, kWidestGain);
  }
  // Only the first step of a note sets the filter at once; later steps glide.
  bool snap = noteOn;
  // Steps start anew with each run, so the last may be short: 64 frames at 44100 Hz make steps of
  // 44 and 20.
  for (int offset = 0; offset < frames; offset += samplesPerMs_) {
    const int count = std::min(samplesPerMs_, frames - offset);
    const float pitch = in[1][offset], lfo = in[3][offset];
    const float modulation = modEnvelope_.tick(gate, 0, 0);
    // The step uses only the envelope's first value, but ticks it once per sample so that it keeps
    // time with the amplitude envelope.
    for (int i = 1; i < count; ++i) modEnvelope_.tick(gate, 0, 0);
    noiseVolume_.retarget(std::min(
        modulated(levelScale_ * value(Volume) * velocityGain,
                  {lfo * value(VolumeLfoMod), pitch * value(VolumePitchMod)}),
        kLoudestNoise));
    const float density =
        modulated(value(Density), {modulation * value(DensityEnvMod), lfo * value(DensityLfoMod),
                                   pitch * value(DensityPitchMod),
                                   velocity * value(DensityVelMod)});
    // Density counts new values per second: 1000 at 44100 draws gives about 0.023, and anything
    // from the draw rate upward makes every draw a new value.
    const float probability = std::min(density, noiseRate_) / noiseRate_;
    updateFilter(pitch, velocity, modulation, lfo, snap);
    for (int i = offset; i < offset + count; ++i) {
      const float volume = noiseVolume_.current;
      noiseVolume_.advance();
      const float amplitude = ampEnvelope_.tick(gate, 0, 0);
      const float noise = drawNoise(probability);
      const float shaped = stageA_.step(stageB_.step(noise));
      out[i] = in[4][i] * mix + kDenormalOffset + amplitude * volume * shaped;
    }
    lastPitch_ = pitch;
    snap = false;
  }
  // Stored last, because the restrike comparison above needs the gain of the run before.
  prevVelocityGain_ = velocityGain;
}
