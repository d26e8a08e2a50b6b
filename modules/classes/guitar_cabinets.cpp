// The two cabinets' networks: the rear wave, the band limits, the air reflections and the shelf.
#include "modules/classes/guitar_cabinets.h"

#include <algorithm>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"

namespace {

// Biquad high-pass and low-pass with alpha = q sin w, the angle held as the section's designs
// hold it.
BiquadDesign<float> held_highpass(float w, float q) {
  const CosSin cs = clamped_cos_sin(w);
  return cookbook_highpass(cs.c, q * cs.s);
}
BiquadDesign<float> held_lowpass(float w, float q) {
  const CosSin cs = clamped_cos_sin(w);
  return cookbook_lowpass(cs.c, q * cs.s);
}

// A +12 dB high shelf (gain factor 2, slope factor 2.000302), the angle held like the others:
// at the lowest rates its 6400 Hz lies past half the rate.
BiquadDesign<float> high_shelf(float w) {
  const CosSin cs = clamped_cos_sin(w);
  const float c = cs.c;
  const float a = 2.000302f * cs.s;
  // Numerator first, then denominator. At 0 Hz both sum to 8 - 8c, a gain of 1; at half the rate
  // they give 16 + 16c over 4 + 4c, a gain of 4, which is the 12 dB.
  return {2 * (3 + c + a), -4 * (1 + 3 * c), 2 * (3 + c - a), 3 - c + a, 2 * (1 - 3 * c),
          3 - c - a};
}

// The snap comes last because it jumps to the targets just set; without it the section would glide
// to its design during the first audio.
void design(RampedBiquad& section, float rate, const BiquadDesign<float>& d) {
  section.init(rate);
  section.setTargets(d);
  section.snap();
}

void design_first_order(RampedBiquad& section, float rate, const BiquadDesign<float>& d) {
  section.init(rate);
  section.setFirstOrderTargets(d);
  section.snap();
}

int delay_samples(float seconds, float rate) {
  // The product is cut to whole samples: 0.00106 s at 48000 Hz is 50.88, so 50. The cap is one
  // less than the ring size, as a full 4096 would wrap round to a delay of 0.
  return std::min(static_cast<int>(seconds * rate), CabinetRearWave::kMask);
}

void copy_input(const float* in, float* out, int frames) {
  if (in && out) std::copy(in, in + frames, out);
}

}  // namespace

void CabinetRearWave::init(float rate, float seconds, float lowpassAngle) {
  // The mask also wraps a negative difference: with write_ at 0 and a delay of 96 samples, read_
  // starts at 4000.
  read_ = (write_ - delay_samples(seconds, rate)) & kMask;
  design_first_order(lowpass_, rate, one_pole_lowpass(lowpassAngle));
}

float CabinetRearWave::step(float x) {
  const float r = buffer_[read_];
  // The inversion is stored in the ring, so readers through at() get the inverted input too, but
  // without the low-pass, which only the returned value passes.
  buffer_[write_] = -x;
  read_ = (read_ + 1) & kMask;
  write_ = (write_ + 1) & kMask;
  return lowpass_.stepFirstOrder(r);
}

// The indices stay where they are, so the delay, and the distance of taps held outside this class,
// survive a clear.
void CabinetRearWave::clear() {
  buffer_.fill(0);
  lowpass_.snap();
}

void GuitarCabinetModule::initialize(std::istream&) {
  const float fs = static_cast<float>(samplingRate);
  rear_.init(fs, 0.002f, 3769.91138f / fs);
  design(h2_, fs, held_highpass(948.760986f / fs, 0.337983996f));
  design_first_order(h1_, fs, first_order_highpass(948.760986f / fs * 0.5f));
  // Four equal second-order sections in series, 48 dB per octave together above about 4300 Hz.
  for (RampedBiquad& l : lowpasses_) design(l, fs, held_lowpass(27017.6973f / fs, 0.442510009f));
  const float reflections[4] = {0.007f, 0.008f, 0.009f, 0.01f};
  // Each tap starts its delay behind the write index: 0.007 s at 48000 Hz is 336 samples, so from
  // write index 0 the tap starts at 3760.
  for (int k = 0; k < 4; ++k)
    taps_[k] =
        (rear_.writeIndex() - static_cast<int>(reflections[k] * fs)) & CabinetRearWave::kMask;
  onOff_.init(OnOff, 1, "OnOff", {"Off", "On"});
  airMix_.init(AirMix, 0, 1, static_cast<int>(samplingRate / 1000), "AirMix");
  addParameter(&onOff_, 0);
  addParameter(&airMix_, 0);
}

void GuitarCabinetModule::process(int frames) {
  const float* in = inputBuffer(1);
  float* left = outputBuffer(1);
  float* right = outputBuffer(2);
  if (!in || !left || !right) return;
  // Switched off, the ring and the taps both stand still, so their distances hold when it is
  // switched on again.
  if (onOff_.getMidiInt() == 0) {
    copy_input(in, left, frames);
    copy_input(in, right, frames);
    return;
  }
  SmoothRamp& dry = airMix_.firstGain;
  SmoothRamp& wet = airMix_.secondGain;
  // The air path is skipped only once the mix is 0 and both gains have arrived; until then a fade
  // to 0 is still heard out.
  const bool air = !(airMix_.mix == 0 && dry.target == dry.current && wet.target == wet.current);
  for (int n = 0; n < frames; ++n) {
    const float x = in[n];
    const float m = x + 0.5f * rear_.step(x);
    float y = h2_.step(h1_.stepFirstOrder(m));
    for (RampedBiquad& l : lowpasses_) y = l.step(y);
    if (!air) {
      left[n] = right[n] = y;
    } else {
      const float t7 = rear_.at(taps_[0]), t8 = rear_.at(taps_[1]);
      const float t9 = rear_.at(taps_[2]), t10 = rear_.at(taps_[3]);
      // The same four reflections, weighted differently for left and right, make the stereo width
      // from a mono input.
      const float a = 0.9058469f * t7 + 0.7501478f * t8 + 0.9313345f * t9 + 0.6578631f * t10;
      const float b = 0.7861011f * t7 + 0.92657757f * t8 + 0.7406791f * t9 + 0.9634084f * t10;
      left[n] = dry.current * y + wet.current * (y + 0.5f * a);
      right[n] = dry.current * y + wet.current * (y + 0.5f * b);
    }
    // Advanced even while the air path is skipped, since step() moves the write index each sample
    // and the delays would otherwise grow.
    for (int& t : taps_) t = (t + 1) & CabinetRearWave::kMask;
    for (int i = 0; i < rampCount; ++i) ramps[i]->advance();
  }
}

void GuitarCabinetModule::reset() {
  rear_.clear();
  for (RampedBiquad* s : {&h1_, &h2_}) s->snap();
  for (RampedBiquad& l : lowpasses_) l.snap();
}

void GuitarCabinet2Module::initialize(std::istream&) {
  const float fs = static_cast<float>(samplingRate);
  rear_.init(fs, 0.00106f, 5573.1855f / fs);
  design(highpass_, fs, held_highpass(603.1858f / fs, 0.35971224f));
  design(shelf_, fs, high_shelf(40218.67f / fs));
  design_first_order(onePole_, fs, one_pole_lowpass(21991.148f / fs));
  design(lowpass_, fs, held_lowpass(21991.148f / fs, 0.65995455f));
  onOff_.init(OnOff, 1, "OnOff", {"Off", "On"});
  openClosed_.init(OpenClosed, 1,
 "OpenClosed", {"Closed", "Open"});
  addParameter(&onOff_, 0);
  addParameter(&openClosed_, 0);
}

void GuitarCabinet2Module::process(int frames) {
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  if (!in || !out) return;
  // Read once per block, so a change between open and closed takes effect at a block's start,
  // without a ramp.
  const float g = openClosed_.getMidiInt() == 1 ? 0.5f : 0.0f;
  if (onOff_.getMidiInt() == 0) {
    copy_input(in, out, frames);
    return;
  }
  for (int n = 0; n < frames; ++n) {
    const float x = in[n];
    // The rear wave is stepped even when closed, with g at 0, so its ring holds current input when
    // the cabinet opens.
    const float m = x + g * rear_.step(x);
    out[n] = lowpass_.step(onePole_.stepFirstOrder(shelf_.step(highpass_.step(m))));
    for (int i = 0; i < rampCount; ++i) ramps[i]->advance();
  }
}

// Ring and filters are cleared together, as either alone could still sound on; the switches keep
// their values.
void GuitarCabinet2Module::reset() {
  rear_.clear();
  for (RampedBiquad* s : {&highpass_, &shelf_, &onePole_, &lowpass_}) s->snap();
}

ModuleRecord* create_guitar_cabinet(const char* creation_text) {
  return StandardModuleBridge<GuitarCabinetModule>::create(creation_text);
}

ModuleRecord* create_guitar_cabinet_2(const char* creation_text) {
  return StandardModuleBridge<GuitarCabinet2Module>::create(creation_text);
}
