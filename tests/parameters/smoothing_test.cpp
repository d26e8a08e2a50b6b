// Smoothed values: ramps of the full length from where they stand, exact landing on the target,
// and jumps on reset and on state load.
#include "parameters/smoothing.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace {
using SmoothLinear = SmoothParameter_T<LinearDriver>;

class SmoothKnob : public ::testing::Test {
protected:
  // With a range of 0 to 1 the value is its own fraction of the MIDI scale, and 100 steps keep the
  // arithmetic round: a move of 1.0 goes 0.01 a step.
  void SetUp() override { p.init(5, 0.0f, 1.0f, 0.5f, 100, "mix", parameter_unit::Percent); }
  void advance(int samples) {
    for (int i = 0; i < samples; ++i) p.getSmoothedValue(0)->advance();
  }
  SmoothLinear p;
};

TEST_F(SmoothKnob, StartsOnItsDefault) {
  EXPECT_EQ(p.getValue(), 0.5f);
  EXPECT_EQ(p.value.remaining, 0);
  // The MIDI value is derived and rounded: 0.5 of 127 is 63.5, which gives 64.
  EXPECT_EQ(p.getMidi(), 64.0f);
}

TEST_F(SmoothKnob, RampsOverItsLengthAndLandsExactly) {
  // setValue does not hold the target to the range, so 1.5 stays although the maximum is 1. The
  // display follows the target, getValue the point the ramp has reached.
  p.setValue(1.5f);
  EXPECT_EQ(p.value.target, 1.5f);
  EXPECT_EQ(p.value.remaining, 100);
  EXPECT_FLOAT_EQ(p.value.step, 0.01f);
  EXPECT_EQ(p.getValue(), 0.5f);
  EXPECT_EQ(p.getDisplayValue(), 1.5f);
  EXPECT_EQ(p.getDisplayText(), "150%");
  // setValue leaves the flag alone; the MIDI setters raise it.
  EXPECT_FALSE(p.changed);
  advance(99);
  EXPECT_NEAR(p.getValue(), 1.49f, 1e-4f);
  EXPECT_EQ(p.value.remaining, 1);
  advance(1);
  // Equality, not nearness: the last step has to store the target itself, because a hundred float
  // additions of 0.01 need not sum to it.
  EXPECT_EQ(p.getValue(), 1.5f);
  EXPECT_EQ(p.value.remaining, 0);
  advance(5);
  EXPECT_EQ(p.getValue(), 1.5f);
}

TEST_F(SmoothKnob, NewTargetRestartsFromTheValueReached) {
  p.setValue(1.5f);
  advance(50);
  const float reached = p.getValue();
  EXPECT_NEAR(reached, 1.0f, 1e-4f);
  p.setValue(0.5f);
  // The full 100 steps again, not the 50 left over: from about 1.0 down to 0.5 makes roughly
  // -0.005 a step.
  EXPECT_EQ(p.value.remaining, 100);
  EXPECT_FLOAT_EQ(p.value.step, (0.5f - reached) / 100.0f);
  advance(100);
  EXPECT_EQ(p.getValue(), 0.5f);
}

TEST_F(SmoothKnob, TheCurrentValueStopsARamp) {
  p.setValue(1.5f);
  advance(10);
  // Ten steps bring the value to about 0.6. Setting that same value leaves no distance to cover,
  // so the ramp ends there and the old target of 1.5 is dropped.
  p.setValue(p.getValue());
  EXPECT_EQ(p.value.remaining, 0);
  EXPECT_EQ(p.value.target, p.getValue());
}

TEST_F(SmoothKnob, MidiSettersRampAndMarkChanged) {
  p.setMidiInt(127);
  EXPECT_EQ(p.value.target, 1.0f);
  EXPECT_EQ(p.value.remaining, 100);
  EXPECT_TRUE(p.changed);
}

TEST_F(SmoothKnob, StateTextSavesTheTargetAndLoadsWithoutARamp) {
  p.setValue(1.5f);
  // The text holds the target while the value still stands at 0.5, so a save in mid-ramp keeps
  // where it was going.
  EXPECT_EQ(p.getStateText(), "1.5");
  p.setStateText("0.75");
  EXPECT_EQ(p.getValue(), 0.75f);
  EXPECT_EQ(p.value.target, 0.75f);
  EXPECT_EQ(p.value.remaining, 0);
  EXPECT_EQ(p.getMidi(), 95.0f);
  // Infinity is ignored, since limiting it would have given 1.0. A finite 7 is limited to the
  // maximum.
  p.setStateText("inf");
  EXPECT_EQ(p.getValue(), 0.75f);
  p.setStateText("7");
  EXPECT_EQ(p.getValue(), 1.0f);
}

TEST_F(SmoothKnob, OneRampWhateverTheIndex) {
  EXPECT_EQ(p.getSmoothedValueCount(), 1);
  EXPECT_EQ(p.getSmoothedValue(0), p.getSmoothedValue(3));
  EXPECT_EQ(static_cast<void*>(p.getSmoothedValue(0)), static_cast<void*>(&p.value));
}

TEST_F(SmoothKnob, ResetJumpsToTheTarget) {
  p.setValue(0.9f);
  advance(3);
  p.getSmoothedValue(0)->jump();
  EXPECT_EQ(p.getValue(), 0.9f);
  EXPECT_EQ(p.value.remaining, 0);
}

TEST_F(SmoothKnob, ClonesCarryARunningRamp) {
  p.setValue(1.0f);
  advance(20);
  std::unique_ptr<Parameter> copy(p.cloneAs(9, "copy"));
  EXPECT_EQ(copy->getValue(), p.getValue());
  // 20 of the 100 steps are done, so the copy has 80 to go, on a ramp of its own.
  EXPECT_EQ(copy->getSmoothedValue(0)->remaining, 80);
  EXPECT_NE(copy->getSmoothedValue(0), p.getSmoothedValue(0));
  EXPECT_EQ(copy->getId(), 9);
}

TEST(SmoothValueKind, EverySetRestartsOrEndsTheRamp) {
  ParameterSmoothValue v{};
  v.init(0.0f, 1.0f, 0.0f, 100);
  for (int repeat = 0; repeat < 2; ++repeat) {
    EXPECT_EQ(v.setValue(1.0f), 1.0f);
    EXPECT_EQ(v.target, 1.0f);
    EXPECT_EQ(v.remaining, 100);
    EXPECT_FLOAT_EQ(v.step, 0.01f);
    v.remaining = 37;  // a second set of the same target starts the ramp afresh
  }
  // Nothing has advanced, so the current value is still 0 and a target of 0 ends the ramp at once.
  v.setValue(0.0f);
  EXPECT_EQ(v.target, 0.0f);
  EXPECT_EQ(v.remaining, 0);
  EXPECT_EQ(v.get(), 0.0f);
}

// Every driver has its smoothed form; MIDI 0 and 127 are the ends of every taper.
template <class Driver>
class SmoothEveryDriver : public ::testing::Test {};
using Drivers =
    ::testing::Types<LinearDriver, SquareDriver, CubeDriver, QuadDriver, ExponentialDriver>;
TYPED_TEST_SUITE(SmoothEveryDriver, Drivers);

TYPED_TEST(SmoothEveryDriver, RampsToTheEndsOfItsTaper) {
  SmoothParameter_T<TypeParam> p;
  p.init(1, 0.5f, 2.0f, 1.0f, 10, "depth", parameter_unit::Number);
  // Taken before the setters run, so it must still hold the default of 1.0 at the end.
  std::unique_ptr<Parameter> copy(p.clone());
  for (const auto& [midi, end] : {std::pair{127, 2.0f}, std::pair{0, 0.5f}}) {
    p.setMidiInt(midi);
    EXPECT_NEAR(p.value.target, end, 1e-5f) << midi;
    EXPECT_EQ(p.value.remaining, 10);
    for (int i = 0; i < 10; ++i) p.value.advance();
    EXPECT_EQ(p.getValue(), p.value.target);
  }
  EXPECT_TRUE(p.changed);
  EXPECT_EQ(copy->getValue(), 1.0f);
}

TEST(SmoothRampLength, NoStepsMeansAJump) {
  // The last field is the ramp length; with 0 there is no step to divide by, so the target is
  // taken directly.
  SmoothRamp r{0.0f, 0.0f, 0.0f, 0, 0};
  r.retarget(2.0f);
  EXPECT_EQ(r.current, 2.0f);
  EXPECT_EQ(r.remaining, 0);
}

TEST(SmoothExponential, DerivesMidiFromItsTaper) {
  SmoothParameter_T<ExponentialDriver> cutoff;
  cutoff.init(1, 32.0f, 4096.0f, 1000.0f, 441, "cutoff", parameter_unit::Hertz);
  EXPECT_EQ(cutoff.getMidi(), 90.0f);
  cutoff.setMidiInt(64);
  // The taper is a power of the range's ratio: 32 * 128^(64/127) is about 369.02.
  EXPECT_NEAR(cutoff.value.target, 369.021f, 5e-3f);
  EXPECT_EQ(cutoff.getValue(), 1000.0f);
}

class DirectSmooth : public ::testing::Test {
protected:
  void SetUp() override {
    p.ramp = SmoothRamp{1.0f, 1.0f, 0.0f, 0, 441};
    p.minimum = 0.0f;
    p.maximum = 1.0f;
    p.name = "gain";
  }
  DirectSmoothParameter p;
};

TEST_F(DirectSmooth, RampsToTheLimitedValue) {
  p.setValue(0.5f);
  EXPECT_EQ(p.ramp.target, 0.5f);
  EXPECT_EQ(p.ramp.remaining, 441);
  EXPECT_FLOAT_EQ(p.ramp.step, -0.5f / 441.0f);
  EXPECT_EQ(p.getValue(), 1.0f);
  EXPECT_EQ(p.getDisplayValue(), 0.5f);
  EXPECT_EQ(p.getStateText(), "0.5");
  EXPECT_TRUE(p.changed);
  // Here a MIDI value is a plain value held to the range: 3 becomes 1.0, where the ramp still
  // stands, so nothing is left to run.
  p.setMidi(3.0f);
  EXPECT_EQ(p.ramp.target, 1.0f);
  EXPECT_EQ(p.ramp.remaining, 0);
}

TEST_F(DirectSmooth, StateTextJumpsWithinTheRange) {
  p.setValue(0.2f);
  p.setStateText("0.25");
  EXPECT_EQ(p.getValue(), 0.25f);
  EXPECT_EQ(p.ramp.remaining, 0);
  p.setStateText("2.5");
  EXPECT_EQ(p.getValue(), 1.0f);
  p.setStateText("nan");
  EXPECT_EQ(p.getValue(), 1.0f);
  EXPECT_EQ(p.getSmoothedValue(7), &p.ramp);
}
}  // namespace
