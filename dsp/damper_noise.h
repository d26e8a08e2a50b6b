// The noise of a felt damper: low-passed noise under the envelope of its strikes, each a pair of
// one-pole sections (y = gain * x - coefficient * y); the noise pair sits at 19 times the
// envelope's corner.
#pragma once

#include <cmath>

#include "dsp/denormal_guard.h"

struct DamperNoise {
  float envelope_gain = 0, envelope_pole = 0, noise_gain = 0, noise_pole = 0;
  float u1 = 0, u2 = 0, n1 = 0, n2 = 0;

  void design(float w) {
    envelope_gain = std::sqrt(w) / (w + 1);
    envelope_pole = -1 / (w + 1);
    const float fast = 19 * w;
    noise_gain = fast / (1 + fast);
    noise_pole = -1 / (1 + fast);
  }
  // One sample: strike (the height, when the frame strikes), random a value 0..32767.
  float step(bool strikes, float height, int random) {
    u1 = strikes ? height * envelope_gain - envelope_pole * u1
                 : -envelope_pole * u1 + kDenormalOffset;
    u2 = envelope_gain * u1 - envelope_pole * u2;
    n1 = noise_gain * (1.0f / 32768) * static_cast<float>(random) - noise_pole * n1;
    n2 = noise_gain * n1 - noise_pole * n2;
    return n2 * u2;
  }
  void clear() { u1 = u2 = n1 = n2 = 0; }
};
