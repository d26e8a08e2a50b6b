// The swept fractional reader of an 8192-sample ring: its whole-sample delay follows a target by
// at most one sample per sample, so a swept read never jumps, and it interpolates between three
// neighbouring samples with quadratic Lagrange weights tabled in 64 fraction steps.
#pragma once

#include <cmath>

#include "dsp/loop_gain.h"

constexpr int kSlewedTapRing = 8192;
constexpr int kSlewedTapMask = kSlewedTapRing - 1;
constexpr int kSlewedTapSteps = 64;

// Weights of the points 0, 1 and 2 at e = i/64 + 0.5, computed once at compile time.
struct SlewedTapTable {
  float w0[kSlewedTapSteps];
  float w1[kSlewedTapSteps];
  float w2[kSlewedTapSteps];
  constexpr SlewedTapTable() : w0(), w1(), w2() {
    for (int i = 0; i < kSlewedTapSteps; ++i) {
      const float e = static_cast<float>(i) / kSlewedTapSteps + 0.5f;
      w0[i] = (e - 1) * (e - 2) / 2;
      w1[i] = e * (2 - e);
      w2[i] = e * (e - 1) / 2;
    }
  }
};
inline constexpr SlewedTapTable slewed_tap_table{};

struct t_slewed_tap {
  int p;  // whole-sample delay in effect
  int h;  // fraction step in effect
  int r;  // next ring position read
  float c0, c1, c2;
  float x0, x1, x2;  // the last three samples read, x0 the newest
  bool slewing;      // the last read chased a target more than a sample away
};

inline void slewed_tap_weights(t_slewed_tap& tap, int h) {
  tap.h = h;
  tap.c0 = slewed_tap_table.w0[h];
  tap.c1 = slewed_tap_table.w1[h];
  tap.c2 = slewed_tap_table.w2[h];
}

inline int slewed_tap_step(float fraction) {
  const int h = static_cast<int>(kSlewedTapSteps * fraction);
  return h < 0 ? 0 : h >= kSlewedTapSteps ? kSlewedTapSteps - 1 : h;
}

inline void slewed_tap_take_step(t_slewed_tap& tap, int h) {
  if (h != tap.h) slewed_tap_weights(tap, h);
}

inline float slewed_tap_output(const t_slewed_tap& tap) {
  return tap.c0 * tap.x0 + tap.c1 * tap.x1 + tap.c2 * tap.x2;
}

// The most the weights give of their samples, |w0| + |w1| + |w2|: 1.25 between the steps.
constexpr float kSlewedTapOvershoot = 1.25f;

// A tap slewing at its limit (a target swept faster than a sample a sample) skips and holds
// samples; in a line fed back at `gain`, the overshoot of those reads, and of the one that settles
// after them, can pump the loop past its bound. Those reads are then held within their samples.
inline bool slewed_tap_holds_within(float gain) {
  return std::fabs(gain) * kSlewedTapOvershoot > kHighestLoopGain;
}

// The output held within the three samples it weighs.
inline float slewed_tap_within_samples(const t_slewed_tap& tap) {
  const float y = slewed_tap_output(tap);
  const float lo = std::fmin(tap.x0, std::fmin(tap.x1, tap.x2));
  const float hi = std::fmax(tap.x0, std::fmax(tap.x1, tap.x2));
  return y < lo ? lo : (y > hi ? hi : y);
}

// One sample taken in at the steady delay.
inline void slewed_tap_take(t_slewed_tap& tap, const float* line) {
  tap.x2 = tap.x1;
  tap.x1 = tap.x0;
  tap.x0 = line[tap.r & kSlewedTapMask];
  tap.r = (tap.r + 1) & kSlewedTapMask;
}

// Delay d in samples (0 up to the ring), from write position w.
inline void slewed_tap_init(t_slewed_tap& tap, float d, int w) {
  tap.p = static_cast<int>(std::floor(d));
  slewed_tap_weights(tap, slewed_tap_step(d - static_cast<float>(tap.p)));
  tap.r = (w - tap.p) & kSlewedTapMask;
  tap.x0 = tap.x1 = tap.x2 = 0;
  tap.slewing = false;
}

// Once per sample, after the current input went in at the write position and before it
// advances. The caller keeps t within 0 .. ring - 2; `within` holds the slewing reads within
// their samples (slewed_tap_holds_within).
inline float slewed_tap_read(t_slewed_tap& tap, const float* line, float t, bool within = false) {
  const float whole = std::floor(t);
  const int n = static_cast<int>(whole);
  const auto settle = [&] {
    tap.p = n;
    slewed_tap_take_step(tap, slewed_tap_step(t - whole));
  };
  const bool slewed = tap.slewing;
  tap.slewing = n < tap.p - 1 || n > tap.p + 1;
  if (n == tap.p) {
    settle();
    slewed_tap_take(tap, line);
  } else if (n < tap.p) {
    if (tap.slewing) --tap.p; else settle();
    tap.x2 = tap.x0;
    tap.x1 = line[tap.r];
    tap.x0 = line[(tap.r + 1) & kSlewedTapMask];
    tap.r = (tap.r + 2) & kSlewedTapMask;
  } else {
    if (tap.slewing) ++tap.p; else settle();
  }
  const bool held = within && (tap.slewing || slewed);
  return held ? slewed_tap_within_samples(tap) : slewed_tap_output(tap);
}

// A target kept on the ring: a swept delay beyond it (or not a number) would leave the int range
// of the whole-sample delay, so it reads the oldest (or newest) samples instead.
inline float slewed_tap_held_target(float t) {
  constexpr float longest = static_cast<float>(kSlewedTapRing - 2);
  return t > 0 ? (t < longest ? t : longest) : 0.0f;
}

// The line about x + 0.5 samples behind write position w, for a reader that jumps instead of
// slewing: the same weights at x's fraction step. x within 0 .. ring - 3.
inline float slewed_tap_at(const float* line, int w, float x) {
  const float whole = std::floor(x);
  const int h = slewed_tap_step(x - whole);
  const int i = w - static_cast<int>(whole);
  return slewed_tap_table.w0[h] * line[i & kSlewedTapMask] +
         slewed_tap_table.w1[h] * line[(i - 1) & kSlewedTapMask] +
         slewed_tap_table.w2[h] * line[(i - 2) & kSlewedTapMask];
}
