// SampleFall: after a jump in what an engine plays (All Sound Off, a resume), the last samples a
// stream played fall away to silence over a few milliseconds, added to what plays next, so that
// the stream goes on without a step.
#pragma once

#include <cstdint>

// How long the fall lasts.
constexpr double kSampleFallSeconds = 0.005;

template <int Channels>
struct SampleFall {
  float from[Channels] = {};
  uint64_t left = 0;
  uint64_t length = 0;

  // A fall from `last` (a sample a channel) over `frames` frames, at least one.
  void start(const float* last, uint64_t frames) {
    for (int c = 0; c < Channels; ++c) from[c] = last[c];
    length = frames > 0 ? frames : 1;
    left = length;
  }
  // Adds the fall's next `frames` to the first `channels` outputs (a null one is skipped).
  void addTo(float* const* outputs, uint64_t channels, uint64_t frames) {
    const uint64_t run = frames < left ? frames : left;
    for (uint64_t t = 0; t < run; ++t) {
      const float share = static_cast<float>(left - t) / static_cast<float>(length);
      for (uint64_t c = 0; c < channels && c < Channels; ++c)
        if (outputs[c]) outputs[c][t] += from[c] * share;
    }
    left -= run;
  }
  // What plays now is no longer the stream the fall continues (silence was played instead).
  void stop() { left = 0; }
};
