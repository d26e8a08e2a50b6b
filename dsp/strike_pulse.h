// The force pulse of the mallets: four one-pole low-pass sections in cascade, a slow pair and a
// fast pair, each section y = gain * x - coefficient * y (the coefficient is minus the pole).
#pragma once

#include <cmath>

struct StrikePulse {
  float slow_gain = 0, slow_pole = 0, fast_gain = 0, fast_pole = 0;
  float y[4] = {0, 0, 0, 0};

  // The strike's design at corner angle w (radians per sample): the slow pair with gain sqrt(w),
  // the fast pair at 27 w.
  void design(float w) {
    slow_gain = std::sqrt(w) / (w + 1);
    slow_pole = -1 / (w + 1);
    const float fast = 27 * w;
    fast_gain = fast / (fast + 1);
    fast_pole = -1 / (fast + 1);
  }
  // One sample: input enters the first section as it is (a strike's height, or the tiny
  // excitation that keeps the sections clear of denormals between strikes).
  float step(float input) {
    y[0] = input - slow_pole * y[0];
    y[1] = slow_gain * y[0] - slow_pole * y[1];
    y[2] = fast_gain * y[1] - fast_pole * y[2];
    y[3] = fast_gain * y[2] - fast_pole * y[3];
    return y[3];
  }
  void clear() { y[0] = y[1] = y[2] = y[3] = 0; }
};
