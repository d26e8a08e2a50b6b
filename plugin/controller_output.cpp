// Level detectors, the soft clipper and the controller id of an event.
#include "plugin/controller_output.h"

#include <cmath>

#include "dsp/constants.h"
#include "modular/midi_events.h"

namespace {

constexpr float kKnee = 0.7f;
constexpr float kSurelyBelowKnee = 0.69f;
constexpr double kKneeDouble = 0.7;  // the comparison is made in double
constexpr float kKneeScale = 1.1111112f;  // 1 / (1 - 0.7)
constexpr float kCurve = 0.3f;

// The curve is odd: the negative half is the positive one mirrored, bit for bit, so one
// branch-free form serves both and the loop vectorizes.
float clip_sample(float x) {
  const float magnitude = std::fabs(x);
  const float d = (magnitude - kKnee) * kKneeScale + 1.0f;
  const float bent = std::copysign(1.0f - kCurve / (d * d * d), x);
  return static_cast<double>(magnitude) > kKneeDouble ? bent : x;
}

}  // namespace

void LevelDetector::init(float samplingRate, float timeConstant) {
  samplingRate_ = samplingRate;
  timeConstant_ = timeConstant;
  c_ = (1.0f / timeConstant) * kTwoPiF / samplingRate;
  cMinusOne_ = c_ - 1.0f;
  s_ = 0.0f;
}

LevelDetector::Reading LevelDetector::process(const float* samples, uint64_t count) {
  LevelDetector* const detectors[1] = {this};
  const float* const inputs[1] = {samples};
  Reading readings[1];
  processAll(detectors, inputs, readings, count);
  return readings[0];
}

bool below_soft_clip_knee(float peak) { return peak < kSurelyBelowKnee; }

void soft_clip(float* samples, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) samples[i] = clip_sample(samples[i]);
}

MidiControllerId midi_event_controller_id(const MidiEvent& event) {
  switch (event.status & 0xF0) {
    case 0xB0: return {event.data1, event.channel(), event.data2};
    case 0xD0: return {128, event.channel(), event.data1};
    case 0xE0: return {129, event.channel(), event.data2};
    default: return {-1, -1, -1};
  }
}
