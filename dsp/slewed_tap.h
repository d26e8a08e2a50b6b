// The slewed delay tap: a reader of an 8192-sample ring at a fractional delay, with three-point
// Lagrange weights in 64 fraction steps. Its whole-sample delay follows a moving target by at
// most one sample per sample, so the read position never jumps; the comb filter uses the same
// tap but jumps.
#pragma once

#include <array>
#include <cmath>

constexpr int kTapRingSize = 8192;
constexpr int kTapRingMask = kTapRingSize - 1;
constexpr int kTapFractionSteps = 64;

// w0, w1, w2 at e = i/64 + 0.5: the quadratic Lagrange weights of the points 0, 1, 2.
struct SlewedTapTable {
  std::array<float, kTapFractionSteps> w0, w1, w2;
};

constexpr SlewedTapTable make_slewed_tap_table() {
  SlewedTapTable t{};
  for (int i = 0; i < kTapFractionSteps; ++i) {
    const float e = static_cast<float>(i) / kTapFractionSteps + 0.5f;
    t.w0[i] = (e - 1) * (e - 2) / 2;
    t.w1[i] = e * (2 - e);
    t.w2[i] = e * (e - 1) / 2;
  }
  return t;
}

inline constexpr SlewedTapTable slewed_tap_table = make_slewed_tap_table();

struct t_slewed_tap {
  int p;  // whole-sample delay in effect
  int h;  // fraction step in effect, 0..63
  int r;  // next ring position taken in
  float c0, c1, c2;
  float x0, x1, x2;  // the last three samples taken in, x0 the newest
};

inline void slewed_tap_load(t_slewed_tap& tap, int h) {
  tap.h = h;
  tap.c0 = slewed_tap_table.w0[h];
  tap.c1 = slewed_tap_table.w1[h];
  tap.c2 = slewed_tap_table.w2[h];
}

// The fraction step of a delay whose whole part is n.
inline int slewed_tap_step(float t, int n) {
  return static_cast<int>(kTapFractionSteps * (t - static_cast<float>(n)));
}

inline void slewed_tap_take_step(t_slewed_tap& tap, int h) {
  if (h != tap.h) slewed_tap_load(tap, h);
}

inline float slewed_tap_output(const t_slewed_tap& tap) {
  return tap.c0 * tap.x0 + tap.c1 * tap.x1 + tap.c2 * tap.x2;
}

// One sample taken in at the steady delay.
inline void slewed_tap_take(t_slewed_tap& tap, const float* line) {
  tap.x2 = tap.x1;
  tap.x1 = tap.x0;
  tap.x0 = line[tap.r & kTapRingMask];
  ++tap.r;
}

inline void slewed_tap_init(t_slewed_tap& tap, float delay, int write) {
  tap.p = static_cast<int>(std::floor(delay));
  slewed_tap_load(tap, slewed_tap_step(delay, tap.p));
  tap.r = write - tap.p;
  tap.x0 = tap.x1 = tap.x2 = 0;
}

// Once per sample, after the current input is written at the write position and before that
// advances: the line t + 0.5 samples back, the fraction cut to 1/64, reached one sample of
// delay per sample.
inline float slewed_tap_read(t_slewed_tap& tap, const float* line, float t) {
  const int n = static_cast<int>(std::floor(t));
  if (n == tap.p) {
    slewed_tap_take_step(tap, slewed_tap_step(t, n));
    slewed_tap_take(tap, line);
  } else if (n < tap.p) {
    if (n < tap.p - 1) {
      --tap.p;
    } else {
      tap.p = n;
      slewed_tap_take_step(tap, slewed_tap_step(t, n));
    }
    tap.x2 = tap.x0;
    tap.x1 = line[tap.r & kTapRingMask];
    tap.x0 = line[(tap.r + 1) & kTapRingMask];
    tap.r += 2;
  } else if (n > tap.p + 1) {
    ++tap.p;
  } else {
    tap.p = n;
    slewed_tap_take_step(tap, slewed_tap_step(t, n));
  }
  return slewed_tap_output(tap);
}
