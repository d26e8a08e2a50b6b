// The LFO waveforms by phase: the polynomial sine, pulses, triangles, random steps and slopes,
// the limited triangle's end value, the defined end of a triangle with no falling part.
#include <gtest/gtest.h>

#include <cmath>

#include "dsp/constants.h"
#include "modules/classes/dsp/lfo_wave_generator.h"

namespace {

using Shape = LfoWaveGenerator::Shape;

// Each call builds a fresh generator, so no previous phase or random value carries over from one
// case to the next.
float at(int shape, float o, float width = 0.5f) {
  LfoWaveGenerator w;
  w.setPulseWidth(width);
  w.shape = shape;
  return w.evaluate(o);
}

// A tolerance of 0 asks for the exact value. The pulse cases put the boundary in the second part:
// at width 0.5, phase 0.49 gives -1 and 0.5 already gives 1. The limited triangle follows 1 - 4 x
// phase, so phase 1 ends at -3. Shape number 17 answers with the sine's value.
TEST(LfoWaveGenerator, ShapesAtTheirKeyPhases) {
  const struct {
    int shape;
    float width, o, value, tolerance;
  } cases[] = {
      {Shape::Sine, 0.5f, 0, 0, 0},          {Shape::Sine, 0.5f, 0.25f, 0.99984f, 1e-5f},
      {Shape::Sine, 0.5f, 0.75f, -0.99984f, 1e-5f}, {Shape::Sine, 0.5f, 0.5f, 0, 1e-5f},
      {Shape::Pulse, 0.5f, 0.49f, -1, 0},    {Shape::Pulse, 0.5f, 0.5f, 1, 0},
      {Shape::InvertedPulse, 0.5f, 0.49f, 1, 0}, {Shape::InvertedPulse, 0.5f, 0.5f, -1, 0},
      {Shape::Triangle, 0.25f, 0, -1, 0},    {Shape::Triangle, 0.25f, 0.25f, 1, 0},
      {Shape::Triangle, 0.25f, 1, -1, 1e-6f}, {Shape::Triangle, 1, 1, 1, 0},
      {Shape::Triangle, 1, 0.5f, 0, 1e-6f},  {Shape::RampUp, 0.5f, 0.75f, 0.5f, 0},
      {Shape::RampDown, 0.5f, 0.75f, -0.5f, 0}, {Shape::LimitedTriangle, 0.5f, 0, 1, 0},
      {Shape::LimitedTriangle, 0.5f, 0.5f, -1, 1e-6f}, {Shape::LimitedTriangle, 0.5f, 1, -3, 0},
      {17, 0.5f, 0.25f, 0.99984f, 1e-5f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(at(c.shape, c.o, c.width), c.value, c.tolerance)
        << "shape " << c.shape << " width " << c.width << " at " << c.o;
  }
}

TEST(LfoWaveGenerator, SineStaysNearTheTrueSine) {
  for (int k = 0; k <= 1000; ++k) {
    const float o = k / 1000.0f;
    // The loop takes in both ends of the cycle, phase 0 and phase 1.
    ASSERT_NEAR(at(Shape::Sine, o), std::sin(kTwoPi * o), 0.016) << o;
  }
}

TEST(LfoWaveGenerator, RandomStepsMoveOnOnlyAtTheWrap) {
  LfoWaveGenerator w;
  w.shape = Shape::SampleAndHold;
  const float first = w.evaluate(0.1f);
  // The test sets the previous phase by hand. Going from 0.1 to 0.9 is no wrap, so the held value
  // stays; going from 0.9 to 0.05 is one.
  w.previousPhase = 0.1f;
  EXPECT_EQ(w.evaluate(0.9f), first);
  w.previousPhase = 0.9f;
  const float next = w.evaluate(0.05f);
  // At the wrap the value held so far becomes the old one, and the fresh draw is both the new one
  // and the output.
  EXPECT_EQ(w.oldRandom, first);
  EXPECT_EQ(w.newRandom, next);
  // The smooth random shape starts a cycle at the old value and heads for the new one.
  w.shape = Shape::SmoothRandom;
  w.previousPhase = 0.9f;
  const float start = w.evaluate(0);
  EXPECT_EQ(start, w.oldRandom);
  // A straight slope has 0.001 of its way left here, at most 0.002 between values up to 2 apart;
  // the bound is twice that.
  EXPECT_NEAR(w.evaluate(0.999f), w.newRandom, 0.002f * 2);
}

TEST(LfoWaveGenerator, DrawsStayInTheFifteenBitRangeAndTwoGeneratorsDiffer) {
  LfoWaveGenerator a, b;
  int differences = 0;
  for (int i = 0; i < 10000; ++i) {
    const float x = a.draw();
    ASSERT_GE(x, -1.0f);
    // Fifteen bits give 32768 steps of 1/16384 from -1, so the top one is 32767/16384 - 1.
    ASSERT_LE(x, 1.0f - 1.0f / 16384);
    differences += x != b.draw();
  }
  // Two generators in the same state would count 0 here.
  EXPECT_GT(differences, 9000);
}

}  // namespace
