// One mode of a modal body as a two-pole resonator: the bilinear design, prewarped at the mode's
// own angle, of gain * s / (s^2 + d s + W) with d = 2 K^4 damping and W near (K w)^2, so that it
// rings at w.
#pragma once

#include <cmath>

#include "dsp/pole_radius.h"

struct ModeFilter {
  float b, a1, a2;  // y = b (x - x2) - a1 y1 - a2 y2
};

// Below this angle (radians per sample) the prewarping factor is 1 within rounding; lower angles
// would make it 0 / 0.
constexpr float kLowestModeAngle = 1e-6f;

// The (K w)^2 of the design whose poles ring at the angle w itself under the damping term g: a
// damped pair rings below its undamped angle, by a quarter of a semitone on a low, heavily
// damped mode. Its poles' angle is acos((4 - W) / sqrt((4 + W)^2 - g^2)); W is the smaller root of
// that equal to w (the larger above a quarter turn, where 4 - W changes sign with the cosine),
// the smaller taken in a form without cancellation. A mode damped so heavily that it hardly rings
// (a quality below about 1.6, a damper's) is raised no further than kMostRetune times: it would
// otherwise need a stiffness without bound and lose its level; an overdamped pair, which rings at
// no angle, keeps the undamped value.
constexpr double kMostRetune = 1.1;
inline float ringing_wide(float w, float g, float undamped) {
  const double c = std::cos(static_cast<double>(w)), s = std::sin(static_cast<double>(w));
  const double a = s * s, b = 8 * (1 + c * c), q = 16 * a + c * c * static_cast<double>(g) * g;
  const double discriminant = b * b - 4 * a * q;
  if (!(discriminant >= 0)) return undamped;
  const double root = std::sqrt(discriminant);
  const double wide = c >= 0 ? 2 * q / (b + root) : (b + root) / (2 * a);
  return static_cast<float>(std::fmin(wide, kMostRetune * undamped));
}

// w: radians per sample; damping: per-sample damping with every factor applied. A damping above 0
// gives poles inside the unit circle, also where rounding alone would put them on it.
inline ModeFilter bilinear_mode(float w, float damping, float gain) {
  if (!(w > kLowestModeAngle)) w = kLowestModeAngle;
  const float k = static_cast<float>(2 * std::tan(static_cast<double>(w / 2)) / w);
  const float k2 = k * k;
  const float g = 4 * (k2 * k2) * damping;
  const float kw = k * w;
  const float wide = ringing_wide(w, g, kw * kw);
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
