// ChangeCredit: a rate limit on the work an input's changes cause (a gate's edge recomputing a
// body's modes, a note starting a pipe). Changes are taken at once while the credit lasts, so
// played notes and a retrigger's gap come when they come; noise at the input is taken once in
// `frames` frames, the input's state at the frame it is taken.
#pragma once

#include <algorithm>
#include <climits>

// The resonating bodies' gates (a damper, a strike), whose edges recompute every mode: three
// edges at once (a keyboard's retrigger gap of 16 frames on a moving pitch), then one in 20
// frames, the gate as it stands then.
constexpr int kEdgeCreditFrames = 20;
constexpr int kEdgeCreditBurst = 3;

struct ChangeCredit {
  int credit = INT_MAX;  // full on the first frame

  // One frame on, a frame's worth more credit, at most `burst` changes' worth; true, the
  // credit taken, when a change is wanted and there is credit for it.
  bool take(bool wanted, int frames, int burst) {
    credit = std::min(credit, frames * burst - 1) + 1;
    if (!wanted || credit < frames) return false;
    credit -= frames;
    return true;
  }
  // At a body's gate.
  bool take_edge(bool wanted) { return take(wanted, kEdgeCreditFrames, kEdgeCreditBurst); }
};
