// The resonant pole pair of the two-pole filters: a pair placed by an angle w (radians per
// sample) and a damping ratio d, its low-pass and band-pass gains, and the section recurrences
// the fixed and the voltage-controlled filters run it in.
#pragma once

#include <algorithm>
#include <cmath>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/pole_radius.h"
#include "dsp/ramp.h"

// The damping range the controls map into; a pair outside it would ring forever (d = 0), grow
// (d < 0, w < 0) or have no angle (d > 1), so every design is held to it.
constexpr float kLeastDamping = 0.0001f;
constexpr float kMostDamping = 1.0f;

// Two sections in cascade on one tuning: the second rings up from the first's ringing as
// t e^(-d w t), for 1 / (d w) samples before it dies away, to (1 / (2 d))^2 times a sine there. At
// the least damping that is 2.5e7, still rising 3 s after the input at 500 Hz. A cascade takes
// the damping below kCascadeKnee into kCascadeLeastDamping .. kCascadeKnee (the same above it):
// at most 2500 times a sine at the corner, rung down within 1 / (kCascadeLeastDamping w).
constexpr float kCascadeKnee = 0.1f;
constexpr float kCascadeLeastDamping = 0.01f;

inline float cascade_damping(float d) {
  if (d >= kCascadeKnee) return d;
  return kCascadeLeastDamping + std::max(d, 0.0f) * (1 - kCascadeLeastDamping / kCascadeKnee);
}

struct PolePair {
  float gain;  // b0 of the low-pass or g of the band-pass
  float a1;
  float a2;
};

namespace pole_pair_detail {
struct Placed {
  float decay, theta, a1, a2;
};
// Far beyond any pole angle a filter means; it keeps the cosine's argument finite.
constexpr float kWildestAngle = 1e6f;

// An angle modulated octaves down rounds the pair onto z = 1 (a1 = -2, a2 = 1): a double pole
// that carries any memory on as a ramp and that pole_pair_retune reads as no ringing, so the
// ringing of a high tuning passed through it unmeasured, louder at each return, to NaN. Such a
// pair is held just inside, where it keeps an angle the retune guard measures.
inline Placed place(float w, float d) {
  w = w > 0 ? std::min(w, kWildestAngle) : 0.0f;
  d = d > kLeastDamping ? std::min(d, kMostDamping) : kLeastDamping;
  const float decay = std::exp(-d * w);
  const float theta = w * std::sqrt(1 - d * d);
  Placed p{decay, theta, -2 * decay * std::cos(theta), std::exp(-2 * d * w)};
  hold_pair_inside(p.a1, p.a2);
  return p;
}
}  // namespace pole_pair_detail

// Unity gain at 0 Hz.
inline PolePair lowpass_pole_pair(float w, float d) {
  const pole_pair_detail::Placed p = pole_pair_detail::place(w, d);
  return {1 + p.a1 + p.a2, p.a1, p.a2};
}

inline PolePair bandpass_pole_pair(float w, float d) {
  const pole_pair_detail::Placed p = pole_pair_detail::place(w, d);
  return {p.decay * std::cos(kHalfPiF - p.theta), p.a1, p.a2};
}

// y = b0 x[n-1] - a1 y1 - a2 y2 from the previous input; y1 and y2 take the new output.
inline float run_lowpass_recursion(const PolePair& k, float x_before, float& y1, float& y2) {
  const float y = k.gain * x_before - k.a1 * y1 - k.a2 * y2;
  y2 = y1;
  y1 = y;
  return y;
}

// The same, the input entering one sample late: x1 holds x[n-1] and takes x[n].
inline float run_delayed_lowpass(const PolePair& k, float x, float& x1, float& y1, float& y2) {
  const float y = run_lowpass_recursion(k, x1, y1, y2);
  x1 = x;
  return y;
}

// y = g (x - x[n-1]) - a1 y1 - a2 y2 + bias; the caller keeps x[n-1].
inline float run_bandpass_section(const PolePair& k, float x, float x1, float& y1, float& y2,
                                  float bias) {
  const float y = k.gain * (x - x1) - k.a1 * y1 - k.a2 * y2 + bias;
  y2 = y1;
  y1 = y;
  return y;
}

// The squared amplitude at which a pair rings from its last two outputs, y1^2 + a1 y1 y2 + a2 y2^2
// over r^2 sin^2(theta) = a2 - a1^2 / 4, times r sin(theta): what a pair swept slowly against its
// ringing keeps (an octave down doubles its squared amplitude), as a pendulum whose string is
// shortened keeps its energy over its frequency. Zero for poles on the real axis, which do not
// ring.
inline double pole_pair_action(const PolePair& k, float y1, float y2) {
  const double spread = k.a2 - 0.25 * static_cast<double>(k.a1) * k.a1;
  if (!(spread > 0)) return 0;
  const double q = static_cast<double>(y1) * y1 + static_cast<double>(k.a1) * y1 * y2 +
                   static_cast<double>(k.a2) * y2 * y2;
  return q / std::sqrt(spread);
}

// New coefficients on kept outputs read them as another ringing: a jump of the angle by octaves
// at audio rate can raise it many times over, and at a high resonance, repeated, pump it past
// every bound. A sweep slow against the ringing raises nothing but the ringing a lower angle
// keeps, and an envelope or an LFO of any depth up to 2 Hz raises the action past that by less
// than 1.7 (in its log; 2.7 in the multimode filter's cascade, which retunes every 31st frame);
// pitch noise on the corner raises it at every jump. `pumped` carries how
// far the retunes have raised the action (a log, 0 to begin with), less half the decay (a2 a
// sample) over the `samples` frames run since the last retune. The retune that would take it
// past kPairPumpLimit is held to it, the outputs scaled down: held there, retunes give back at
// most half of what the pair loses, so it still rings down.
constexpr double kPairPumpLimit = 2.772588722239781;  // ln 16: 12 dB of amplitude

inline void pole_pair_retune(const PolePair& from, const PolePair& to, int samples, float& y1,
                             float& y2, double& pumped) {
  if (from.a2 > 0)
    pumped = std::max(0.0, pumped + 0.5 * samples * std::log(static_cast<double>(from.a2)));
  const double before = pole_pair_action(from, y1, y2);
  const double after = pole_pair_action(to, y1, y2);
  if (!(before > 0) || !(after > 0)) return;
  const double growth = std::log(after / before);
  if (pumped + growth <= kPairPumpLimit) {
    pumped = std::max(0.0, pumped + growth);
    return;
  }
  const float scale = static_cast<float>(std::exp(0.5 * (kPairPumpLimit - pumped - growth)));
  y1 *= scale;
  y2 *= scale;
  pumped = kPairPumpLimit;
}

// The angle and the damping gliding to their targets, one step per coefficient refresh.
constexpr int kPairGlideSteps = 100;

struct PairGlide {
  SmoothRamp omega;
  SmoothRamp damping;

  void rest(float w, float d) {
    omega = {w, w, 0, 0, kPairGlideSteps};
    damping = {d, d, 0, 0, kPairGlideSteps};
  }
  // True when either value moved.
  bool advance() {
    const bool moving = omega.remaining != 0 || damping.remaining != 0;
    omega.advance();
    damping.advance();
    return moving;
  }
};
