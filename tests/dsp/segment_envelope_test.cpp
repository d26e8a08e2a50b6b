// The segment envelope: segment timing and curves, modulation, sustain, loops, release,
// retrigger and start ramp, short segments and the setters' limits.
#include "dsp/segment_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace segment_envelope_test {
namespace {

// At this rate 0.001 s is 44.1 samples, played as 44, and 0.01 s is exactly 441. The sample counts
// in the tests below rest on this.
constexpr float kRate = 44100.0f;

SegmentEnvelope envelope_at_rate() {
  SegmentEnvelope env;
  env.setSamplingRate(kRate);
  return env;
}

// Works on the caller's envelope, so successive runs carry on from each other. Both modulations
// stay at 0.
std::vector<float> run(SegmentEnvelope& env, bool gate, int samples) {
  std::vector<float> out;
  for (int i = 0; i < samples; ++i) out.push_back(env.tick(gate, 0.0f, 0.0f));
  return out;
}

// Segment indexes visited with the gate held, one entry per segment start.
std::vector<int> segment_starts(SegmentEnvelope& env, bool gate, int samples) {
  std::vector<int> starts;
  // -2 differs from every index and from the idle -1, so a segment already running at the first
  // tick is listed too. A segment that restarted itself directly would not show as a new entry.
  int last = -2;
  for (int i = 0; i < samples; ++i) {
    env.tick(gate, 0.0f, 0.0f);
    const int now = env.currentSegment();
    if (now != last && now >= 0) starts.push_back(now);
    last = now;
  }
  return starts;
}

TEST(SegmentEnvelope, LinearSegmentTakesItsSamplesPlusTheEndSample) {
  SegmentEnvelope env = envelope_at_rate();
  ASSERT_TRUE(env.addSegment(1.0f, 0.001f, 0, false));
  ASSERT_TRUE(env.addSegment(0.0f, 0.001f, 0, false));
  const std::vector<float> out = run(env, true, 46);
  for (int i = 0; i <= 44; ++i) EXPECT_NEAR(out[i], i / 44.0f, 1e-5) << i;
  EXPECT_EQ(env.currentSegment(), 1);  // started in the 45th sample
  EXPECT_NEAR(out[45], 1.0f, 1e-6);
  // tick returns the value reached so far and then advances, so value() is already the next
  // sample's output: out[45] is still 1 while value() has begun to fall.
  EXPECT_LT(env.value(), 1.0f);
}

TEST(SegmentEnvelope, ExponentialSegmentArrivesOnTime) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 441.0f / kRate, 1, true);
  const std::vector<float> out = run(env, true, 443);
  EXPECT_NEAR(out[441], 1.0f, 0.0005f);
  // The curve only comes close to its target by sample 441; the end sample then sets it exactly.
  EXPECT_EQ(out[442], 1.0f);
  for (int i = 1; i < 441; ++i) ASSERT_GT(out[i], out[i - 1]);
  EXPECT_GT(out[100], 100.0f / 441.0f);  // bowed above the straight line
}

TEST(SegmentEnvelope, ModulationScalesLevelAndTime) {
  struct Case {
    float levelMod, timeMod, target;
    int samples;
  };
  // With full sensitivity, a modulation of 1 doubles the level and halves the time, and -1 does
  // the reverse. 441 / 2 = 220.5 is cut to 220 samples.
  const Case cases[] = {{1, 1, 1.0f, 220}, {-1, -1, 0.25f, 882}, {0, 0, 0.5f, 441}};
  for (const Case& c : cases) {
    SegmentEnvelope env = envelope_at_rate();
    env.addSegment(0.5f, 0.01f, 0, true);
    env.setSegmentLevelSensitivity(0, 1.0f);
    env.setSegmentTimeSensitivity(0, 1.0f);
    env.tick(true, c.levelMod, c.timeMod);
    EXPECT_FLOAT_EQ(env.target(), c.target);
    // The tick above has already used up one sample of the segment.
    EXPECT_EQ(env.remaining() + 1, c.samples);
  }
}

TEST(SegmentEnvelope, SustainHoldsUntilReleaseThenTheNextSegmentRuns) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.001f, 0, false);
  env.addSegment(0.5f, 0.001f, 0, true);
  env.addSegment(0.0f, 0.001f, 0, false);
  EXPECT_EQ(env.sustainSegment(), 1);
  // 1000 samples is far more than the two segments need, so the missing index 2 shows that the
  // sustain holds.
  EXPECT_EQ(segment_starts(env, true, 1000), (std::vector<int>{0, 1}));
  EXPECT_EQ(env.value(), 0.5f);
  EXPECT_TRUE(env.isActive());
  const std::vector<float> release = run(env, false, 60);
  // The release leaves from the held value without a step, and 60 samples suffice for its 44 and
  // the end sample.
  EXPECT_EQ(release[0], 0.5f);
  EXPECT_LT(release[20], 0.5f);
  EXPECT_EQ(env.currentSegment(), -1);
  EXPECT_EQ(env.value(), 0.0f);
}

TEST(SegmentEnvelope, LoopRepeatsWhileHeldAndReleaseLeavesIt) {
  SegmentEnvelope env = envelope_at_rate();
  for (float level : {1.0f, 0.2f, 0.8f, 0.0f}) env.addSegment(level, 0.001f, 0, false);
  env.setLoop(1, 3);
  // The loop's end is exclusive: after segment 2 comes 1 again, not 3. Each segment takes 45
  // samples with its end sample, so 250 samples hold six starts.
  EXPECT_EQ(segment_starts(env, true, 250), (std::vector<int>{0, 1, 2, 1, 2, 1}));
  // Release goes straight to the loop's end segment, wherever in the loop it falls.
  EXPECT_EQ(segment_starts(env, false, 100), (std::vector<int>{3}));
  EXPECT_EQ(env.value(), 0.0f);
}

TEST(SegmentEnvelope, ShortSegmentsAreSkippedWithoutTakingASample) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.001f, 0, false);
  env.addSegment(0.2f, 0.0f, 0, false);
  env.addSegment(0.6f, 0.001f, 0, false);
  // 44 samples and the end sample of segment 0. Within that last sample the envelope passes over
  // the zero-length segment and enters segment 2.
  run(env, true, 45);
  EXPECT_EQ(env.currentSegment(), 2);
  EXPECT_NEAR(env.target(), 0.6f, 1e-7);
  EXPECT_EQ(env.value(), 1.0f);  // segment 2 starts from segment 0's end, not 0.2
}

TEST(SegmentEnvelope, RetriggerRestartsFromTheCurrentValue) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.01f, 0, false);
  env.addSegment(0.0f, 0.01f, 0, false);
  run(env, true, 100);
  const float reached = env.value();
  env.tick(false, 0, 0);
  const float before = env.value();
  const float first = env.tick(true, 0, 0);
  EXPECT_EQ(env.currentSegment(), 0);
  EXPECT_EQ(first, before);
  // About 100 / 441 = 0.227. Without a level clearly above 0, a restart from 0 could pass for one
  // from the current value.
  EXPECT_GT(reached, 0.2f);
}

TEST(SegmentEnvelope, StartRampLeadsToTheStartLevel) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.01f, 0, false);
  env.addSegment(0.0f, 0.01f, 0, false);
  env.setStartRamp(true);
  env.setStartRampTime(0.001f);
  run(env, true, 200);
  const float held = env.value();
  env.tick(false, 0, 0);
  env.tick(true, 0, 0);
  // During the start ramp the index is -1, the same as after the end, so -1 alone does not mean
  // that the envelope is finished.
  EXPECT_EQ(env.currentSegment(), -1);
  // With the tick that retriggered, this makes the ramp's 44 samples.
  run(env, true, 43);
  EXPECT_NEAR(env.value(), 0.0f, 1e-5);
  EXPECT_GT(held, 0.1f);
  run(env, true, 2);
  EXPECT_EQ(env.currentSegment(), 0);  // the ramp hands over to the first segment
}

TEST(SegmentEnvelope, RunningSegmentFollowsNewTimeAndLevel) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.01f, 0, true);
  run(env, true, 101);  // 100 of 441 samples played
  env.setSegmentTime(0, 0.005f);
  // 0.005 s is 220.5 samples, cut to 220, and 220 - 101 = 119.
  EXPECT_EQ(env.remaining(), 119);  // 0.005 s less the 101 samples already played
  EXPECT_FLOAT_EQ(env.duration(), 0.005f);
  env.setSegmentLevel(0, 2.0f);
  EXPECT_EQ(env.target(), 2.0f);
  // The 119 samples left and the end sample, which lands exactly on the new level.
  run(env, true, 120);
  EXPECT_EQ(env.value(), 2.0f);
  env.setSegmentTime(0, 0.0f);  // already played past a zero length
  EXPECT_EQ(env.remaining(), 0);
}

TEST(SegmentEnvelope, FreeRunIgnoresTheGateFall) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.001f, 0, true);
  env.addSegment(0.3f, 0.001f, 0, false);
  env.setFreeRun(true);
  env.tick(true, 0, 0);
  // The gate is low from the second sample on, yet segment 0 plays to its end and its sustain
  // marker does not hold the envelope.
  EXPECT_EQ(segment_starts(env, false, 200), (std::vector<int>{0, 1}));
  EXPECT_FLOAT_EQ(env.value(), 0.3f);
}

TEST(SegmentEnvelope, HoldOnReleaseStopsAtTheLastSustain) {
  SegmentEnvelope env = envelope_at_rate();
  env.addSegment(1.0f, 0.01f, 0, true);
  env.setHoldOnRelease(true);
  run(env, true, 100);
  const float now = env.value();
  run(env, false, 50);
  // The value freezes where the release found it, short of the segment's target; an index of -1
  // does not imply a value of 0.
  EXPECT_EQ(env.value(), now);
  EXPECT_EQ(env.currentSegment(), -1);
}

TEST(SegmentEnvelope, SettersRefuseBadInput) {
  SegmentEnvelope env = envelope_at_rate();
  EXPECT_FALSE(env.addSegment(1.0f, -0.1f, 0, false));
  EXPECT_FALSE(env.addSegment(1.0f, std::nanf(""), 0, false));
  EXPECT_EQ(env.segmentCount(), 0u);
  env.addSegment(1.0f, 0.1f, 0, true);
  // The segment is still added; only its marker is dropped, so at most one segment carries it.
  env.addSegment(0.5f, 0.1f, 0, true);  // a sustain exists already
  EXPECT_EQ(env.sustainSegment(), 0);
  EXPECT_FALSE(env.segment(1).sustainMarker);
  // An index past the end leaves the old sustain in place, unlike a bad loop below, which clears
  // the loop.
  env.setSustainSegment(5);
  EXPECT_EQ(env.sustainSegment(), 0);
  EXPECT_TRUE(env.segment(0).sustainMarker);
  env.setSustainSegment(1);
  EXPECT_FALSE(env.segment(0).sustainMarker);
  EXPECT_TRUE(env.segment(1).sustainMarker);
  // The end may equal the segment count because it is exclusive; 3 is past it.
  env.setLoop(0, 2);
  EXPECT_EQ(env.loopEnd(), 2);
  env.setLoop(0, 3);
  EXPECT_EQ(env.loopStart(), -1);
  EXPECT_FALSE(env.removeSegment(2));
  EXPECT_TRUE(env.removeSegment(0));
  // The sustain was segment 1 and moves down with it when segment 0 goes. Removing the sustain
  // segment itself then leaves none.
  EXPECT_EQ(env.sustainSegment(), 0);
  EXPECT_TRUE(env.removeSegment(0));
  EXPECT_EQ(env.sustainSegment(), -1);
  env.setSegmentCurve(0, 1);  // out of range now: ignored
  EXPECT_EQ(env.reset(), 0.0f);
  // An envelope without segments gives 0 even with the gate held.
  EXPECT_EQ(run(env, true, 3), (std::vector<float>{0, 0, 0}));
}

}  // namespace
}  // namespace segment_envelope_test
