// The waveshaping distortion: pre gain and bias into the chosen curve and oversampler, then the
// DC blocker and the post gain; a text drawing of the curve whenever the curve or bias moves.
#include "modules/classes/dist_waveshaper.h"

#include <algorithm>
#include <string>

#include "dsp/denormal_guard.h"
#include "modules/classes/effect_block.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"
#include "platform/numbers.h"

namespace {

constexpr float kDcBlockerHz = 20;
constexpr int kCurveCapacity = 10000;
constexpr int kCurvePoints = 101;

using Row = std::array<std::unique_ptr<Waveshaper>, DistWaveshaperModule::kOversamplings + 1>;

// One curve at every oversampling choice, and the plain one the drawing uses.
template <class Curve, class... Settings>
Row curve_row(Settings... settings) {
  return {std::make_unique<CurveWaveshaper<Curve, Oversampler1x, 1>>(settings...),
          std::make_unique<CurveWaveshaper<Curve, Oversampler4x, 4>>(settings...),
          std::make_unique<CurveWaveshaper<Curve, BetterOversampler4x, 4>>(settings...),
          std::make_unique<CurveWaveshaper<Curve, TirrowOversampler4x, 4>>(settings...),
          std::make_unique<CurveWaveshaper<Curve, Oversampler1x, 1>>(settings...)};
}

Row identity_row() {
  Row row;
  for (auto& shaper : row) shaper = std::make_unique<IdentityWaveshaper>();
  return row;
}

}  // namespace

void DistWaveshaperModule::initialize(std::istream&) {
  const float rate = static_cast<float>(samplingRate);
  dcBlocker_.init(rate);
  dcBlocker_.setFirstOrderHighPass(kDcBlockerHz, true);
  shapers_ = {identity_row(),
              curve_row<Asym1Curve>(-0.5f, -1.0f, 0.35f, 0.97f),
              curve_row<Asym1Curve>(-0.4f, -0.85f, 0.8f, 1.0f),
              curve_row<Asym2Curve>(-0.8f, -1.03f, 1, 0.8f, 0.96f, 5),
              curve_row<Asym1Curve>(-0.15f, -1.0f, 0.15f, 1.0f),
              curve_row<Asym2Curve>(-0.9f, -1.0f, 1, 0.55f, 1.0f, 5),
              curve_row<Asym1Curve>(-0.01f, -0.2f, 0.4f, 1.0f),
              curve_row<Asym3Curve>(7, 1)};
  const int ramp = static_cast<int>(samplingRate / 100);
  onOff_.init(OnOff, 1, "on_off", {"Off", "On"});
  shape_.init(Shape, 0, "shape",
              {"Nothing", "American", "British", "Solid State", "Metal", "ZUB Custom",
               "Destroyer", "Tirrow Tube"});
  oversampling_.init(Oversampling, 0, "oversampling", {"1x", "4x", "4x new", "4x Tirrow"});
  preGain_.init(PreGain, 0.5f, 4096, 1, ramp, "pre_gain", parameter_unit::GainDecibelOrOff);
  postGain_.init(PostGain, 0.01f, 10, 1, ramp, "post_gain", parameter_unit::GainDecibelOrOff);
  bias_.init(Bias, -0.1f, 0.1f, 0, "bias", 22);
  curve_.init(CurveText, kCurveCapacity, nullptr, nullptr);
  for (Parameter* p : std::initializer_list<Parameter*>{&onOff_, &shape_, &oversampling_,
                                                         &preGain_, &postGain_, &bias_})
    addParameter(p, 0);
  addParameter(&curve_, kParameterNotLoaded | kParameterNotSaved | kParameterNotSettable);
}

void DistWaveshaperModule::process(int frames) {
  // A constant into the DC blockers decays below the offset's reach (it rounds away against
  // the signal), so the block runs with denormals flushed.
  const DenormalGuard guard;
  EffectBlock block;
  if (!effect_block(*this, onOff_.getMidiInt() != 0, frames, block)) return;
  const float* in = block.in;
  float* out = block.out;
  frames = block.frames;
  const float bias = bias_.getValue();
  float buffer[kMaxBlockFrames];
  SmoothRamp& pre = preGain_.value;
  for (int i = 0; i < frames; ++i) {
    buffer[i] = pre.current * in[i] + bias;
    pre.advance();
  }
  const int row = std::clamp(shape_.getMidiInt(), 0, kShapes - 1);
  const int column = std::clamp(oversampling_.getMidiInt(), 0, kOversamplings - 1);
  shapers_[row][column]->process(buffer, out, static_cast<unsigned>(frames));
  SmoothRamp& post = postGain_.value;
  for (int i = 0; i < frames; ++i) {
    out[i] = post.current * dcBlocker_.stepFirstOrder(out[i]);
    post.advance();
  }
}

void DistWaveshaperModule::parameterChanged(int id, int) {
  if (id == Shape || id == Bias) writeCurveText();
}

void DistWaveshaperModule::reset() {
  dcBlocker_.snap();
  preGain_.value.jump();
  postGain_.value.jump();
  for (auto& row : shapers_)
    for (auto& shaper : row)
      if (shaper) shaper->reset();
}

// "a" the plotted area, "m" a line's start, "l" the next point, "e" the end: the level of the
// shaped bias, the vertical at the bias, then the curve from -4 to 4.
void DistWaveshaperModule::writeCurveText() {
  const int row = std::clamp(shape_.getMidiInt(), 0, kShapes - 1);
  Waveshaper* plain = shapers_[row][kOversamplings].get();
  if (!plain) return;
  float x[kCurvePoints], y[kCurvePoints];
  for (int i = 0; i < kCurvePoints; ++i) x[i] = static_cast<float>(i - 50) * 0.08f;
  plain->process(x, y, kCurvePoints);
  const float b = bias_.getValue();
  float yb = 0;
  plain->process(&b, &yb, 1);
  const auto n = [](float v) { return number_text(static_cast<double>(v)); };
  std::string text = "a -4 2 4 -2 m -4 " + n(yb) + " l 4 " + n(yb) + " m " + n(b) + " 2 l " +
                     n(b) + " -2 m " + n(x[0]) + " " + n(y[0]) + " ";
  for (int i = 1; i < kCurvePoints; ++i) text += "l " + n(x[i]) + " " + n(y[i]) + " ";
  text += " e";
  curve_.text = text;
}

ModuleRecord* create_dist_waveshaper(const char* creation_text) {
  return StandardModuleBridge<DistWaveshaperModule>::create(creation_text);
}
