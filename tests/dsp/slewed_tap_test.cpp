// The slewed tap: the delay a steady target gives, the weights at the fraction steps, the
// one-sample-per-sample slew after a jump and the read across the end of the ring.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/slewed_tap.h"

namespace {

// A ring written one sample per step, read by one tap.
struct TapRun {
  explicit TapRun(float delay, int write = 0) : w(write) { slewed_tap_init(tap, delay, w); }
  float step(float x, float target) {
    line[w] = x;
    const float y = slewed_tap_read(tap, line.data(), target);
    w = (w + 1) & kSlewedTapMask;
    return y;
  }
  std::vector<float> line = std::vector<float>(kSlewedTapRing, 0.0f);
  t_slewed_tap tap{};
  int w;
};

// Input n at sample n: a ramp shows the delay as the difference of input and output.
float ramp_delay(TapRun& run, float target, int samples, int start = 0) {
  float y = 0;
  for (int n = start; n < start + samples; ++n) y = run.step(static_cast<float>(n), target);
  return static_cast<float>(start + samples - 1) - y;
}

TEST(SlewedTap, ASteadyTargetDelaysByItPlusHalfASample) {
  struct Case { float target; float delay; };
  for (const Case c : {Case{10.5f, 11.0f}, Case{10.0f, 10.5f}, Case{37.25f, 37.75f},
                       Case{0.5f, 1.0f}}) {
    TapRun run(c.target);
    EXPECT_NEAR(ramp_delay(run, c.target, 200, 0), c.delay, 1e-3) << c.target;
  }
}

TEST(SlewedTap, TheWeightsAtTheMiddleAndAtAWholeSample) {
  TapRun middle(20.5f);
  EXPECT_EQ(middle.tap.h, 32);
  EXPECT_FLOAT_EQ(middle.tap.c0, 0.0f);
  EXPECT_FLOAT_EQ(middle.tap.c1, 1.0f);
  EXPECT_FLOAT_EQ(middle.tap.c2, 0.0f);
  // An impulse comes back unchanged, 21 samples later.
  std::vector<float> out;
  for (int n = 0; n < 40; ++n) out.push_back(middle.step(n == 0 ? 1.0f : 0.0f, 20.5f));
  for (int n = 0; n < 40; ++n) EXPECT_EQ(out[n], n == 21 ? 1.0f : 0.0f) << n;
  TapRun whole(20.0f);
  EXPECT_EQ(whole.tap.h, 0);
  EXPECT_FLOAT_EQ(whole.tap.c0, 0.375f);
  EXPECT_FLOAT_EQ(whole.tap.c1, 0.75f);
  EXPECT_FLOAT_EQ(whole.tap.c2, -0.125f);
}

TEST(SlewedTap, AJumpIsFollowedOneSamplePerSample) {
  for (const float to : {150.5f, 10.5f}) {
    TapRun run(60.5f);
    ramp_delay(run, 60.5f, 100);
    float previous = ramp_delay(run, to, 1, 100);
    for (int n = 101; n < 300; ++n) {
      const float d = ramp_delay(run, to, 1, n);
      EXPECT_LE(std::fabs(d - previous), 1.0f + 1e-3f) << n;  // the read never jumps
      previous = d;
    }
    EXPECT_NEAR(previous, to + 0.5f, 1e-3);
    // It took one sample per sample of the jump to get there.
    const int samples = static_cast<int>(std::fabs(to - 60.5f));
    TapRun again(60.5f);
    ramp_delay(again, 60.5f, 100);
    ramp_delay(again, to, samples - 1, 100);
    EXPECT_NE(again.tap.p, static_cast<int>(to));
    ramp_delay(again, to, 1, 99 + samples);
    EXPECT_EQ(again.tap.p, static_cast<int>(to));
  }
}

TEST(SlewedTap, ReadsAcrossTheEndOfTheRing) {
  TapRun run(5.5f, kSlewedTapRing - 20);
  EXPECT_NEAR(ramp_delay(run, 5.5f, 60), 6.0f, 1e-3);
  EXPECT_LT(run.tap.r, 100);  // it went past position 8191 to the start
}

}  // namespace
