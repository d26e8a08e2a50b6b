// SmoothRamp: a value that heads for its target in equal steps, one step per advance; the
// smoothed parameters, the control modules' glides and the modules' own gliding values share it.
#pragma once

// A not-a-number on either side counts as equal: ramps and parameter values compare so.
inline bool same_or_nan(float a, float b) { return !(a < b) && !(a > b); }

// Layout is part of the interface: code outside the parameter reaches the fields by pointer.
struct SmoothRamp {
  float current;
  float target;
  float step;
  int remaining;
  int length;

  // Head for x over `length` steps from where the ramp stands; x equal to current ends any ramp.
  // A length below 1 has no steps to spread over, so the value jumps.
  void retarget(float x) {
    target = x;
    if (x == current) {
      remaining = 0;
    } else if (length < 1) {
      jump();
    } else {
      remaining = length;
      step = (x - current) / static_cast<float>(length);
    }
  }
  // As retarget, but a value that is not a number, on either side, holds the ramp where it stands,
  // and the length is taken as it is: the control modules' rule.
  void retargetNanHolds(float x) {
    target = x;
    if (same_or_nan(x, current)) {
      remaining = 0;
      return;
    }
    remaining = length;
    step = (x - current) / static_cast<float>(length);
  }
  // One step, taken after `current` has been used; the last step lands exactly on target.
  void advance() {
    if (remaining == 0) return;
    if (remaining == 1) {
      current = target;
      remaining = 0;
    } else {
      current += step;
      --remaining;
    }
  }
  void jump() {
    current = target;
    remaining = 0;
  }
  void jumpTo(float x) {
    target = x;
    jump();
  }
};
