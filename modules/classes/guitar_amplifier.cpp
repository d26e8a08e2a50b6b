// The two-channel guitar amplifier: channel 1 (bite, punch, drive into a tube curve, level),
// channel 2 (input high-pass, tube curve, drive into a power curve, level, growl and body), then
// the shared output curve, DC blocker and shelving equaliser.
#include "modules/classes/guitar_amplifier.h"

#include <algorithm>
#include <cmath>

#include "dsp/denormal_guard.h"
#include "modules/classes/effect_block.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"

namespace {

constexpr float kOffset = 0.017f;  // the stages' operating point on their asymmetric curves
constexpr float kChannel2Input = 0.316228f;
constexpr float kPowerDrive = 10;

float cos_d(float w) { return static_cast<float>(std::cos(static_cast<double>(w))); }
float sin_d(float w) { return static_cast<float>(std::sin(static_cast<double>(w))); }
float tan_d(float w) { return static_cast<float>(std::tan(static_cast<double>(w))); }
float decibels(float db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

BiquadDesign<float> highpass(float w, float k) {
  const CosSin cs = clamped_cos_sin(w);
  return cookbook_highpass(cs.c, k * cs.s);
}

BiquadDesign<float> peaking(float w, float k, float a) {
  const float c = cos_d(w), alpha = k * sin_d(w);
  return {1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a};
}

// Gain g at 0 Hz, 1 at half the rate.
BiquadDesign<float> low_shelf(float w, float g) {
  const float t = tan_d(w / 2), s = std::sqrt(g);
  return {t * s + 1, t * s - 1, 0, t / s + 1, t / s - 1, 0};
}

// Gain 1 at 0 Hz, g at half the rate.
BiquadDesign<float> high_shelf(float w, float g) {
  const float k = std::sqrt(g) * tan_d(w / 2);
  return {k + g, k - g, 0, k + 1, k - 1, 0};
}

// A design's targets, jumped to with a cleared history unless the change glides.
void retarget(RampedBiquad& s, const BiquadDesign<float>& d, bool firstOrder, bool glide) {
  if (firstOrder) s.setFirstOrderTargets(d);
  else s.setTargets(d);
  if (!glide) s.snap();
}

void start(RampedBiquad& s, float rate, const BiquadDesign<float>& d, bool firstOrder) {
  s.init(rate);
  retarget(s, d, firstOrder, false);
}

}  // namespace

void GuitarAmplifierModule::initialize(std::istream&) {
  const float fs = static_cast<float>(samplingRate);
  start(biteHighpass_, fs, highpass(785.3982f / fs, 1.0956935f), false);
  start(biteFirstOrder_, fs, first_order_highpass(785.3982f / fs / 2), true);
  start(biteShelf_, fs, high_shelf(4398.23f / fs, 1.414214f), true);
  start(punchSection_, fs, peaking(4398.23f / fs, 0.7072136f, 1), false);
  for (RampedBiquad* dc : {&dc1_, &dc2_, &outputDc_})
    start(*dc, fs, first_order_highpass(125.66371f / fs / 2), true);
  start(inputHighpass2_, fs, highpass(3141.5928f / fs, 0.7072136f), false);
  start(growlLow_, fs, low_shelf(785.3982f / fs, 1), true);
  start(growlHigh_, fs, high_shelf(20106.193f / fs, 1), true);
  start(bodyPeak_, fs, peaking(785.3982f / fs, 0.6045949f, 2.3713732f), false);
  start(eqLowShelf_, fs, low_shelf(785.3982f / fs, 1), true);
  start(eqHighShelf_, fs, high_shelf(20106.193f / fs, 1), true);
  const int ramp = static_cast<int>(samplingRate / 1000);
  drive1Gain_ = {1, 1, 0, 0, ramp};
  level1Gain_ = {1, 1, 0, 0, ramp};
  drive2Gain_ = {10, 10, 0, 0, ramp};
  level2Gain_ = {1, 1, 0, 0, ramp};
  using parameter_unit::Decibel;
  onOff_.init(OnOff, 1, "OnOff", {"Off", "On"});
  channel_.init(Channel, 0, "Channel", {"Channel 1", "Channel 2"});
  bite_.init(Channel1Bite, 1, "Channel1Bite", {"Off", "On"});
  drive1_.init(Channel1Drive, -10, 30, 0, "Channel1Drive", Decibel);
  punch_.init(Channel1Punch, -12, 12, -10, "Channel1Punch", Decibel);
  level1_.init(Channel1Level, -20, 10, 0, "Channel1Level", Decibel);
  drive2_.init(Channel2Drive, 0, 60, 20, "Channel2Drive", Decibel);
  growl_.init(Channel2Growl, -12, 12, 0, "Channel2Growl", Decibel);
  level2_.init(Channel2Level, -60, 0, 0, "Channel2Level", Decibel);
  eqLow_.init(EqLow, -18, 18, 0, "EqLow", Decibel);
  eqHigh_.init(EqHigh, -18, 18, 0, "EqHigh", Decibel);
  for (Parameter* p : std::initializer_list<Parameter*>{
           &onOff_, &channel_, &bite_, &drive1_, &punch_, &level1_, &drive2_, &growl_,
           &level2_, &eqLow_, &eqHigh_})
    addParameter(p, 0);
  startAtRest();
}

// The shapers stand on the operating point's offset and the DC blockers block what they make of
// it: a fresh amplifier starts there, as silence leaves it, or its first block pops.
void GuitarAmplifierModule::startAtRest() {
  dc1_.restOn(shaper1_.rest(kOffset));
  dc2_.restOn(shaper2_.rest(kOffset));
  outputDc_.restOn(outputShaper_.rest(kOffset));
}

void GuitarAmplifierModule::setGain(SmoothRamp& gain, const LinearIntParameter& db, bool glide) {
  const float target = decibels(static_cast<float>(db.value));
  if (glide) gain.retarget(target);
  else gain.jumpTo(target);
}

void GuitarAmplifierModule::parameterChanged(int id, int reason) {
  const bool glide = reason == 2;
  const float fs = static_cast<float>(samplingRate);
  switch (id) {
    case OnOff: case Channel: settle(); break;
    case Channel1Drive: setGain(drive1Gain_, drive1_, glide); break;
    case Channel1Punch: {
      const float a = static_cast<float>(std::pow(10.0, punch_.value / 40.0));
      retarget(punchSection_, peaking(4398.23f / fs, 0.7072136f, a), false, glide);
      break;
    }
    case Channel1Level: setGain(level1Gain_, level1_, glide); break;
    case Channel2Drive: setGain(drive2Gain_, drive2_, glide); break;
    case Channel2Growl: {
      const float g = decibels(static_cast<float>(growl_.value));
      retarget(growlLow_, low_shelf(785.3982f / fs, g), true, glide);
      retarget(growlHigh_, high_shelf(20106.193f / fs, std::max(g, 1.0f)), true, glide);
      break;
    }
    case Channel2Level: setGain(level2Gain_, level2_, glide); break;
    case EqLow:
      retarget(eqLowShelf_, low_shelf(785.3982f / fs, decibels(eqLow_.value)), true, glide);
      break;
    case EqHigh:
      retarget(eqHighShelf_, high_shelf(20106.193f / fs, decibels(eqHigh_.value)), true, glide);
      break;
    default: break;
  }
}

// The selected channel's sections and gains and the equaliser settle; DC blockers and shapers
// keep their state.
void GuitarAmplifierModule::settle() {
  if (channel_.getMidiInt() != 0) {
    for (RampedBiquad* s : {&inputHighpass2_, &growlLow_, &growlHigh_, &bodyPeak_}) s->snap();
    drive2Gain_.jump();
    level2Gain_.jump();
  } else {
    for (RampedBiquad* s : {&biteHighpass_, &biteFirstOrder_, &biteShelf_, &punchSection_})
      s->snap();
    drive1Gain_.jump();
    level1Gain_.jump();
  }
  eqLowShelf_.snap();
  eqHighShelf_.snap();
}

// At rest as a fresh amplifier is: nothing it played rings on in a section, a shaper's
// oversampler or a DC blocker, so a reset (All Sound Off, a state loaded) leaves silence.
void GuitarAmplifierModule::reset() {
  for (RampedBiquad* s : {&biteHighpass_, &biteFirstOrder_, &biteShelf_, &punchSection_,
                          &inputHighpass2_, &growlLow_, &growlHigh_, &bodyPeak_, &eqLowShelf_,
                          &eqHighShelf_})
    s->snap();
  for (SmoothRamp* gain : {&drive1Gain_, &level1Gain_, &drive2Gain_, &level2Gain_}) gain->jump();
  powerShaper_.reset();
  startAtRest();
}

void GuitarAmplifierModule::channelOne(const float* in, float* out, int frames) {
  float a[kMaxBlockFrames], b[kMaxBlockFrames];
  const bool bite = bite_.getMidiInt() > 0;
  for (int i = 0; i < frames; ++i) {
    float x = in[i] + kDenormalOffset;
    if (bite) x = biteShelf_.stepFirstOrder(biteFirstOrder_.stepFirstOrder(biteHighpass_.step(x)));
    x = punchSection_.step(x);
    a[i] = x * drive1Gain_.current + kOffset;
    drive1Gain_.advance();
  }
  shaper1_.process(a, b, static_cast<unsigned>(frames));
  for (int i = 0; i < frames; ++i) {
    a[i] = dc1_.stepFirstOrder(b[i]) * level1Gain_.current + kOffset;
    level1Gain_.advance();
  }
  outputShaper_.process(a, b, static_cast<unsigned>(frames));
  for (int i = 0; i < frames; ++i)
    out[i] =
        eqHighShelf_.stepFirstOrder(eqLowShelf_.stepFirstOrder(outputDc_.stepFirstOrder(b[i])));
}

void GuitarAmplifierModule::channelTwo(const float* in, float* out, int frames) {
  float a[kMaxBlockFrames], b[kMaxBlockFrames];
  for (int i = 0; i < frames; ++i) a[i] = inputHighpass2_.step(in[i]) * kChannel2Input + kOffset;
  shaper2_.process(a, b, static_cast<unsigned>(frames));
  for (int i = 0; i < frames; ++i) {
    a[i] = dc2_.stepFirstOrder(b[i]) * drive2Gain_.current * kPowerDrive;
    drive2Gain_.advance();
  }
  powerShaper_.process(a, b, static_cast<unsigned>(frames));
  for (int i = 0; i < frames; ++i) {
    float x = b[i] * level2Gain_.current;
    level2Gain_.advance();
    x = bodyPeak_.step(growlHigh_.stepFirstOrder(growlLow_.stepFirstOrder(x)));
    a[i] = eqHighShelf_.stepFirstOrder(eqLowShelf_.stepFirstOrder(x)) + kOffset;
  }
  outputShaper_.process(a, b, static_cast<unsigned>(frames));
  for (int i = 0; i < frames; ++i) out[i] = outputDc_.stepFirstOrder(b[i]);
}

void GuitarAmplifierModule::process(int frames) {
  // A constant into the DC blockers decays below the offset's reach (it rounds away against
  // the signal), so the block runs with denormals flushed.
  const DenormalGuard guard;
  EffectBlock b;
  if (!effect_block(*this, onOff_.getMidiInt() != 0, frames, b)) return;
  if (channel_.getMidiInt() == 0) channelOne(b.in, b.out, b.frames);
  else channelTwo(b.in, b.out, b.frames);
}

ModuleRecord* create_guitar_amplifier(const char* creation_text) {
  return StandardModuleBridge<GuitarAmplifierModule>::create(creation_text);
}
