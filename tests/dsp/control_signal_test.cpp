// The control modules' shared arithmetic: ramps that land exactly, the polynomial sine and its
// wrap, the noise scale of the 15-bit source and the gate edges.
#include "dsp/control_signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/constants.h"
#include "platform/random15.h"

namespace {

TEST(ControlRamp, LandsExactlyOnItsTargetAtTheLengthsAdvance) {
  t_ramp ramp = ramp_at(0.0f, 4000);
  ramp.retargetNanHolds(2.0f);
  for (int i = 1; i < 4000; ++i) {
    ramp.advance();
    ASSERT_LT(ramp.current, 2.0f) << i;
  }
  ramp.advance();
  EXPECT_EQ(ramp.current, 2.0f);
  EXPECT_EQ(ramp.remaining, 0);
  ramp.advance();
  EXPECT_EQ(ramp.current, 2.0f);
}

TEST(ControlRamp, TheValueInUseStopsAGlideWhereItStands) {
  t_ramp ramp = ramp_at(0.0f, 4000);
  ramp.retargetNanHolds(1.0f);
  for (int i = 0; i < 1000; ++i) ramp.advance();
  const float reached = ramp.current;
  EXPECT_NEAR(reached, 0.25f, 1e-5f);
  ramp.retargetNanHolds(reached);
  ramp.advance();
  EXPECT_EQ(ramp.current, reached);
  EXPECT_EQ(ramp.target, reached);
}

// A second target restarts a full glide from the value reached, so the glide never jumps.
TEST(ControlRamp, ASecondTargetRestartsAFullGlideFromTheValueReached) {
  t_ramp ramp = ramp_at(0.0f, 100);
  ramp.retargetNanHolds(1.0f);
  for (int i = 0; i < 50; ++i) ramp.advance();
  ramp.retargetNanHolds(1.0f);
  EXPECT_EQ(ramp.remaining, 100);
  EXPECT_NEAR(ramp.step, 0.005f, 1e-6f);
}

TEST(ControlRamp, ANotANumberTargetLeavesTheValueInUse) {
  t_ramp ramp = ramp_at(0.5f, 4000);
  ramp.retargetNanHolds(std::nanf(""));
  for (int i = 0; i < 10; ++i) ramp.advance();
  EXPECT_EQ(ramp.current, 0.5f);
}

// The control modules' ramp is the smoothed parameters' one; their retarget rules part only where
// a value is not a number.
TEST(ControlRamp, OnlyANotANumberTellsItsRetargetFromTheSmoothRamps) {
  const float nan = std::nanf("");
  const struct {
    float start, target;
    bool nanHolds;
  } cases[] = {{0.0f, 1.0f, false}, {0.5f, -0.25f, false}, {0.5f, 0.5f, false},
               {0.5f, nan, true}, {nan, 1.0f, true}};
  for (const auto& c : cases) {
    t_ramp control = ramp_at(c.start, 8);
    SmoothRamp smooth = ramp_at(c.start, 8);
    control.retargetNanHolds(c.target);
    smooth.retarget(c.target);
    for (int i = 0; i < 4; ++i) {
      control.advance();
      smooth.advance();
    }
    const bool same = std::memcmp(&control, &smooth, sizeof control) == 0;
    EXPECT_EQ(same, !c.nanHolds) << c.start << " to " << c.target;
    if (c.nanHolds) {
      EXPECT_EQ(control.remaining, 0) << c.start << " to " << c.target;
    }
  }
}

// Each evaluation of the quintic follows the sine as closely and is exactly 0 at 0; only the
// double sum cancels to nearly 0 at the end of the period.
TEST(ControlSine, EveryEvaluationFollowsTheSineWithinItsBound) {
  const struct {
    const char* name;
    float (*sine)(float);
  } forms[] = {{"double sum", sine_poly},
               {"Horner in float", sine_poly_horner_float},
               {"powers in float", sine_poly_powers_float}};
  for (const auto& form : forms) {
    EXPECT_EQ(form.sine(0.0f), 0.0f) << form.name;
    EXPECT_NEAR(form.sine(0.25f), 1.0f, 0.016f) << form.name;
    EXPECT_NEAR(form.sine(0.75f), -1.0f, 0.016f) << form.name;
    for (int i = 0; i < 1000; ++i) {
      const float d = static_cast<float>(i) / 1000.0f;
      ASSERT_NEAR(form.sine(d), std::sin(kTwoPi * d), 0.016) << form.name << " " << d;
    }
  }
  EXPECT_NEAR(sine_poly(1.0f), -0.000009f, 1e-7f);
}

TEST(ControlSine, PhaseWrapKeepsTheFraction) {
  EXPECT_EQ(phase_wrap(1.25f), 0.25f);
  EXPECT_EQ(phase_wrap(-0.25f), 0.75f);
  EXPECT_EQ(phase_wrap(3.0f), 0.0f);
}

TEST(ControlNoise, IsUniformOnPlusMinusPointNine) {
  Random15 source(7);
  double sum = 0, lowest = 1, highest = -1;
  const int draws = 200000;
  for (int i = 0; i < draws; ++i) {
    const float x = noise_sample(source.next());
    sum += x;
    lowest = std::fmin(lowest, x);
    highest = std::fmax(highest, x);
  }
  EXPECT_GE(lowest, -0.9f);
  EXPECT_LE(highest, 0.9f);
  EXPECT_LT(lowest, -0.89);
  EXPECT_GT(highest, 0.89);
  EXPECT_NEAR(sum / draws, 0.0, 0.01);
}

TEST(ControlGate, AnswersEdgesAndLevelsAtPointOne) {
  uint8_t state = 0;
  const float inputs[] = {0.0f, 0.2f, 0.2f, 0.1f, 0.0f, 0.11f};
  const int expected[] = {kGateStillLow, kGateRising, kGateStillHigh, kGateFalling, kGateStillLow,
                          kGateRising};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(gate_edge(state, inputs[i]), expected[i]) << i;
  EXPECT_EQ(state, 1);
}

// The formulas that test a gate in double against 0.1 give the same answer as the float test.
TEST(ControlGate, TheDoubleTestAgainstPointOnePassesFromTheThresholdOn) {
  const float below = std::nextafter(kGateThreshold, 0.0f);
  const float above = std::nextafter(kGateThreshold, 1.0f);
  for (float x : {0.0f, below, kGateThreshold, above, 1.0f, -1.0f, std::nanf("")})
    EXPECT_EQ(gate_reaches_threshold(x), static_cast<double>(x) > 0.1) << x;
}

}  // namespace
