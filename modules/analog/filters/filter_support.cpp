// The filters' knob maps and answers.
#include "modules/analog/filters/filter_support.h"

#include <algorithm>
#include <cmath>

#include "dsp/fast_exp2.h"
#include "modular/parameter.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

// Every 12.7 steps double the frequency: 63.5 gives about 512 Hz.
float pair_cutoff_of_midi(float m) { return 16.0f * fast_exp2(m / 12.7f); }

float pair_midi_of_cutoff(float hz) { return 12.7f * std::log2(hz / 16.0f); }

float damping_of_midi(float m) {
  // The square makes steps finer towards full resonance: 64 gives about 0.244.
  const float open = 1.0f - m / 127.0f;
  return open * open * 0.99f + 0.0001f;
}

float midi_of_damping(float d) {
  // A damping below 0.0001 would put a negative under the root; held at 0, it answers 127.
  return (1.0f - std::sqrt(std::max(0.0f, (d - 0.0001f) / 0.99f))) * 127.0f;
}

float damping_of_resonance(float r) { return ((0.001f - r) * 0.02f + 1.0f) * 0.99f + 0.0001f; }

// Halves go up: 63.5 answers 64, where truncation answers 63.
int midi_rounded(double v) { return midi_limited(int_toward_zero(std::floor(v + 0.5))); }

int midi_truncated(double v) { return midi_limited(int_toward_zero(v)); }

bool state_frequency(const std::string& word, float& hz) {
  if (!state_number_within(word, kHighestStateFrequency, hz)) return false;
  // A negative frequency reads as 0 Hz.
  hz = std::max(hz, 0.0f);
  return true;
}
