// The swept fractional reader of an 8192-sample ring: its whole-sample delay follows a target by
// at most one sample per sample, so a swept read never jumps, and it interpolates between three
// neighbouring samples with quadratic Lagrange weights tabled in 64 fraction steps.
#pragma once

#include <cmath>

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
}

// Once per sample, after the current input went in at the write position and before it
// advances. The caller keeps t within 0 .. ring - 2.
inline float slewed_tap_read(t_slewed_tap& tap, const float* line, float t) {
  const float whole = std::floor(t);
  const int n = static_cast<int>(whole);
  const auto settle = [&] {
    tap.p = n;
    slewed_tap_take_step(tap, slewed_tap_step(t - whole));
  };
  if (n == tap.p) {
    settle();
    slewed_tap_take(tap, line);
  } else if (n < tap.p) {
    if (n < tap.p - 1) --tap.p; else settle();
    tap.x2 = tap.x0;
    tap.x1 = line[tap.r];
    tap.x0 = line[(tap.r + 1) & kSlewedTapMask];
    tap.r = (tap.r + 2) & kSlewedTapMask;
  } else {
    if (n > tap.p + 1) ++tap.p; else settle();
  }
  return slewed_tap_output(tap);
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
