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
constexpr float kSurelyBelowKnee = 0.69f;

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

void LevelDetector::processFour(LevelDetector (&detectors)[4], const float* const channels[2],
                                uint64_t count, Reading (&readings)[4]) {
  float s[4], c[4], cMinusOne[4];
  for (int d = 0; d < 4; ++d) {
    s[d] = detectors[d].s_;
    c[d] = detectors[d].c_;
    cMinusOne[d] = detectors[d].cMinusOne_;
  }
  float largest[2] = {0.0f, 0.0f};
  for (uint64_t i = 0; i < count; ++i) {
    const float square[2] = {channels[0][i] * channels[0][i], channels[1][i] * channels[1][i]};
    for (int d = 0; d < 4; ++d) s[d] = kDenormalGuard - s[d] * cMinusOne[d] + c[d] * square[d % 2];
    for (int k = 0; k < 2; ++k)
      if (square[k] > largest[k]) largest[k] = square[k];
  }
  for (int d = 0; d < 4; ++d) {
    detectors[d].s_ = s[d];
    readings[d] = {s[d], std::sqrt(largest[d % 2])};
  }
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
