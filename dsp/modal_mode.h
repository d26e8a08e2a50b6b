// One mode of a modal body as a two-pole resonator: the bilinear design, prewarped at the mode's
// own angle, of gain * s / (s^2 + d s + (K w)^2) with d = 2 K^4 damping.
#pragma once

#include <cmath>

#include "dsp/pole_radius.h"

struct ModeFilter {
  float b, a1, a2;  // y = b (x - x2) - a1 y1 - a2 y2
};

// Below this angle (radians per sample) the prewarping factor is 1 within rounding; lower angles
// would make it 0 / 0.
constexpr float kLowestModeAngle = 1e-6f;

// w: radians per sample; damping: per-sample damping with every factor applied. A damping above 0
// gives poles inside the unit circle, also where rounding alone would put them on it.
inline ModeFilter bilinear_mode(float w, float damping, float gain) {
  if (!(w > kLowestModeAngle)) w = kLowestModeAngle;
  const float k = static_cast<float>(2 * std::tan(static_cast<double>(w / 2)) / w);
  const float k2 = k * k;
  const float g = 4 * (k2 * k2) * damping;
  const float kw = k * w;
  const float wide = kw * kw;
  const float den = g + 4 + wide;
  ModeFilter f{2 * gain / den, 2 * (wide - 4) / den, (4 + wide - g) / den};
  if (damping > 0) hold_pair_inside(f.a1, f.a2);
  return f;
}

// The most a mode y = b (x - x2) - a1 y1 - a2 y2 passes of a sine at any angle: 2 |b| / (1 - a2),
// at its resonance. Infinite for a pair without loss, 0 for a mode that hears nothing.
inline float mode_peak_gain(float b, float a2) {
  const float loss = 1 - a2;
  if (b == 0) return 0;
  return loss > 0 ? 2 * std::fabs(b) / loss : INFINITY;
}
