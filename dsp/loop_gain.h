// The most a feedback loop gives back per pass: 127/128, the highest single feedback a MIDI step
// sets. A loop whose gains together pass it (a line's own feedback and the cross feedback from
// another) is scaled back to it, so that it rings down however its lines are tuned, and a loop
// within it runs exactly as set.
#pragma once

constexpr float kHighestLoopGain = 0.9921875f;

// The factor that brings a loop whose gains add up to `total` (in magnitude) within the bound;
// exactly 1 while it is within.
inline float loop_gain_scale(float total) {
  return total > kHighestLoopGain ? kHighestLoopGain / total : 1.0f;
}
