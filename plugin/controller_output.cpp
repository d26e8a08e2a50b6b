// Level detectors, the soft clipper and the controller id of an event.
#include "plugin/controller_output.h"

#include <cmath>

#include "modular/midi_events.h"

namespace {

constexpr float kTwoPi = 6.2831855f;
// Keeps the running mean square away from denormal values.
constexpr float kDenormalGuard = 1e-23f;
constexpr float kKnee = 0.7f;
constexpr float kKneeScale = 1.1111112f;  // 1 / (1 - 0.7)
constexpr float kCurve = 0.3f;

float clip_sample(float x) {
  if (static_cast<double>(x) > kKnee) {
    const float d = (x - kKnee) * kKneeScale + 1.0f;
    return 1.0f - kCurve / (d * d * d);
  }
  if (static_cast<double>(x) < -kKnee) {
    const float d = (x + kKnee) * kKneeScale - 1.0f;
    return -1.0f - kCurve / (d * d * d);
  }
  return x;
}

}  // namespace

void LevelDetector::init(float samplingRate, float timeConstant) {
  samplingRate_ = samplingRate;
  timeConstant_ = timeConstant;
  c_ = (1.0f / timeConstant) * kTwoPi / samplingRate;
  cMinusOne_ = c_ - 1.0f;
  s_ = 0.0f;
}

LevelDetector::Reading LevelDetector::process(const float* samples, uint64_t count) {
  float largest = 0.0f;
  for (uint64_t i = 0; i < count; ++i) {
    const float square = samples[i] * samples[i];
    s_ = kDenormalGuard - s_ * cMinusOne_ + c_ * square;
    if (square > largest) largest = square;
  }
  return {s_, std::sqrt(largest)};
}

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
