// The distortion with tone and mix: the base's output through the one shelf the tilt needs, then
// blended with the input while the mix is below 1 or still gliding.
#include "modules/classes/dist_waveshaper_with_tone.h"

#include <algorithm>

#include "dsp/denormal_guard.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/module_record.h"

namespace {

constexpr float kBassHz = 200;
constexpr float kTrebleHz = 3000;

}  // namespace

void DistWaveshaperWithToneModule::initialize(std::istream& creationText) {
  DistWaveshaperModule::initialize(creationText);
  const float rate = static_cast<float>(samplingRate);
  bass_.init(rate);
  treble_.init(rate);
  tone_.init(Tone, 0.316228f, 3.16228f, 1, "tone", parameter_unit::MidiPercent);
  mix_.init(Mix, 0, 1, 1, static_cast<int>(samplingRate * 0.01), "mix", parameter_unit::Number);
  addParameter(&tone_, 0);
  addParameter(&mix_, 0);
}

void DistWaveshaperWithToneModule::process(int frames) {
  DistWaveshaperModule::process(frames);
  const float* in = inputBuffer(1);
  float* out = outputBuffer(1);
  frames = std::min(frames, kMaxBlockFrames);
  if (!in || !out || frames <= 0) return;
  const DenormalGuard guard;
  const float tone = tone_.getValue();
  // The section not in use keeps its history for when the tilt crosses back.
  RampedBiquad* section = tone > 1 ? &bass_ : tone < 1 ? &treble_ : nullptr;
  if (section)
    for (int i = 0; i < frames; ++i) out[i] = section->stepFirstOrder(out[i]);
  applyMix(in, out, frames);
}

void DistWaveshaperWithToneModule::applyMix(const float* in, float* out, int frames) {
  SmoothRamp& m = mix_.value;
  if (m.current == 1 && m.remaining == 0) return;
  for (int i = 0; i < frames; ++i) {
    out[i] = (1 - m.current) * in[i] + m.current * out[i];
    m.advance();
  }
}

void DistWaveshaperWithToneModule::parameterChanged(int id, int reason) {
  DistWaveshaperModule::parameterChanged(id, reason);
  if (id != Tone) return;
  const float tone = tone_.getValue();
  bass_.setFirstOrderLowShelf(kBassHz, 1 / tone);
  treble_.setFirstOrderHighShelf(kTrebleHz, tone);
  if (reason == kParameterSet) return;  // an ordinary set glides
  bass_.snap();
  treble_.snap();
}

void DistWaveshaperWithToneModule::reset() {
  DistWaveshaperModule::reset();
  bass_.snap();
  treble_.snap();
}

ModuleRecord* create_dist_waveshaper_with_tone(const char* creation_text) {
  return StandardModuleBridge<DistWaveshaperWithToneModule>::create(creation_text);
}
