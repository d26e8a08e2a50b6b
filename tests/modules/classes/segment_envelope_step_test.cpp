// The segment envelope's per-sample step as the class modules run it: a release from inside the
// attack, a gate held over an envelope without a sustain, and the stop-hold at a last sustain.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/segment_envelope.h"

namespace {

constexpr float kRate = 1000;

SegmentEnvelope linear_envelope(bool withSustain) {
  SegmentEnvelope e;
  e.setSamplingRate(kRate);
  e.addSegment(1, 0.1f, 0, false);            // 100 samples up
  e.addSegment(0.5f, 0.1f, 0, withSustain);   // down to the sustain
  e.addSegment(0, 0.1f, 0, false);            // release
  return e;
}

std::vector<float> run(SegmentEnvelope& e, int frames, int gateFrames) {
  std::vector<float> out;
  for (int i = 0; i < frames; ++i) out.push_back(e.tick(i < gateFrames, 0, 0));
  return out;
}

TEST(SegmentEnvelopeStep, FallingGateInTheAttackReleasesFromWhereItIs) {
  SegmentEnvelope e = linear_envelope(true);
  const auto out = run(e, 400, 50);
  EXPECT_NEAR(out[50], 0.5f, 0.011f);
  EXPECT_LT(out[51], out[50]);  // the release, not the rest of the attack
  EXPECT_EQ(out[399], 0.0f);
  EXPECT_EQ(e.currentSegment(), -1);
}

TEST(SegmentEnvelopeStep, WithoutASustainAHeldGateRunsThroughAndStops) {
  SegmentEnvelope e = linear_envelope(false);
  const auto out = run(e, 1000, 1000);
  EXPECT_NEAR(out[100], 1, 1e-5f);
  EXPECT_NEAR(out[201], 0.5f, 1e-5f);
  EXPECT_EQ(out[999], 0.0f);
  EXPECT_EQ(e.currentSegment(), -1);
}

TEST(SegmentEnvelopeStep, HeldSustainStaysUntilTheGateFalls) {
  SegmentEnvelope e = linear_envelope(true);
  const auto out = run(e, 800, 500);
  for (int i = 210; i < 500; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  EXPECT_LT(out[550], 0.5f);
}

TEST(SegmentEnvelopeStep, StopHoldAtALastSustainLeavesTheValue) {
  SegmentEnvelope e;
  e.setSamplingRate(kRate);
  e.addSegment(1, 0.1f, 0, false);
  e.addSegment(0.5f, 0.1f, 0, true);
  e.setHoldOnRelease(true);
  const auto out = run(e, 400, 150);
  const float at = out[150];
  EXPECT_GT(at, 0.5f);
  for (int i = 151; i < 400; ++i) ASSERT_EQ(out[i], at) << i;
  EXPECT_EQ(e.currentSegment(), -1);
}

}  // namespace
