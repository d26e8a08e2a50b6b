// The gate sequencers: pulses of half a step from each gate's start, swing and start values,
// gates that do not play, frozen clock sources, their step lights and parameter sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/sequencers/sequencers.h"
#include "tests/modules/sequencers/sequencer_rig.h"

namespace {

// One unbroken run of samples at 1.0: start is the index of its first frame, length the number of
// frames it lasts.
struct Pulse {
  int start;
  int length;
};

// Finds the runs of samples equal to exactly 1.0, in time order: 0 1 1 0 1 gives {1, 2} and {4,
// 1}. Pulses that touch come out as one, and a pulse still high when the track ends is listed with
// the length reached so far.
std::vector<Pulse> pulses(const std::vector<float>& gate) {
  std::vector<Pulse> found;
  for (size_t i = 0; i < gate.size(); ++i) {
    // Passes only the first sample of a run; i > 0 is tested first so that a track that starts
    // high does not read before its beginning.
    if (gate[i] != 1.0f || (i > 0 && gate[i - 1] == 1.0f)) continue;
    size_t end = i;
    while (end < gate.size() && gate[end] == 1.0f) ++end;
    found.push_back({static_cast<int>(i), static_cast<int>(end - i)});
  }
  return found;
}

// Frames between two clock edges at the default tempo of 120: 60 * 44100 / (240 * 120) = 91.875. A
// step is 60 such edges, 5512.5 frames.
constexpr double kEdgeFrames = 91.875;

}  // namespace

TEST(GateSequencers, EveryGateOnGivesHalfStepPulses) {
  for (const char* key : {"sequencer_sg", "sequencer_sg_s", "sequencer_dg", "sequencer_dg_s"}) {
    RecordRig rig(make_sequencer(key));
    // The dual keys take their first gates under other ids than the single ones, so the id base
    // depends on the key's prefix; rfind with position 0 matches at the start alone.
    const bool dual = std::string(key).rfind("sequencer_dg", 0) == 0;
    for (int n = 0; n < 16; ++n) rig.setInt((dual ? kSeqFirstGateId : kSeqGateId) + n, 1);
    play(rig);
    rig.render(frames_of_steps(8), 512, nullptr);
    const std::vector<Pulse> found = pulses(rig.track(4));
    ASSERT_GE(found.size(), 7u) << key;
    // The last pulse is not measured, since the render may stop inside it; its start is still used
    // for the spacing.
    for (size_t k = 1; k < found.size() - 1; ++k) {
      EXPECT_NEAR(found[k].length, 30 * kEdgeFrames, 2) << key;  // about 2756 frames
      EXPECT_NEAR(found[k + 1].start - found[k].start, kStepFrames, 2) << key;
    }
    if (dual) {
      for (float v : rig.track(5)) ASSERT_EQ(v, 0.0f) << key;
    }
  }
}

TEST(GateSequencers, SwingDelaysOddGatesToTheStepsEnd) {
  RecordRig rig(make_sequencer("sequencer_sg"));
  for (int n = 0; n < 16; ++n) rig.setInt(kSeqGateId + n, 1);
  rig.setInt(kSeqSwingId, 127);
  play(rig);
  rig.render(frames_of_steps(5), 512, nullptr);
  const std::vector<Pulse> found = pulses(rig.track(4));
  ASSERT_GE(found.size(), 2u);
  // Step 1 (odd) first, half a step late: it ends with its step, on the edge where step 2's gate
  // begins, so the two make one pulse of a whole step.
  EXPECT_NEAR(found[0].start, 45 + 30 * kEdgeFrames, 2);
  EXPECT_NEAR(found[0].length, 60 * kEdgeFrames, 2);
  // Step 2's pulse is merged into the first, so the next rise belongs to step 3, which swing
  // delays just as it did step 1: two steps, 11025 frames, later.
  EXPECT_NEAR(found[1].start - found[0].start, 2 * kStepFrames, 2);
}

TEST(GateSequencers, OnlyAGateOfOnePlaysButAnyNonZeroGateIsSaved) {
  RecordRig rig(make_sequencer("sequencer_sg"));
  for (int n = 0; n < 16; ++n) rig.setInt(kSeqGateId + n, 2);
  EXPECT_EQ(rig.get(kSeqGateId + 3).value.as_int, 2);
  play(rig);
  rig.render(frames_of_steps(3), 512, nullptr);
  EXPECT_TRUE(pulses(rig.track(4)).empty());
  RecordRig copy(make_sequencer("sequencer_sg"));
  // The saved text has no closing brace, and the loader needs one to see the end of the block.
  // Saving packs a gate into one bit, so the 2 that did not play comes back as a 1 that does.
  ASSERT_EQ(copy.loadState(rig.saveState() + "}"), 0);
  play(copy);
  copy.render(frames_of_steps(3), 512, nullptr);
  EXPECT_GE(pulses(copy.track(4)).size(), 2u);
}

TEST(GateSequencers, StoppedOrFrozenTheGateStaysLow) {
  RecordRig stopped(make_sequencer("sequencer_sg"));
  for (int n = 0; n < 16; ++n) stopped.setInt(kSeqGateId + n, 1);
  stopped.render(frames_of_steps(2), 512, nullptr);
  for (float v : stopped.track(4)) ASSERT_EQ(v, 0.0f);
  // A clock source other than 0 and 1 stands still (the CV sequencer would take input 1).
  RecordRig frozen(make_sequencer("sequencer_dg"));
  frozen.setInt(kSeqClockSourceId, 2);
  play(frozen);
  // Input 1 gets a square wave, 40 frames low and 40 high, counted from the start of the render so
  // that it runs on across the 64-frame blocks. Its 51 rises would show on the clock output if
  // source 2 followed them.
  frozen.render(4096, 64, [&](int offset, int frames) {
    for (int i = 0; i < frames; ++i) frozen.input(1)[i] = ((offset + i) / 40) % 2 ? 1.0f : 0.0f;
  });
  for (float v : frozen.track(1)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(frozen.get(kSeqPlayId).value.as_int, 0);
}

TEST(GateSequencers, DualGateStartValuesOffsetTheSecondGate) {
  RecordRig rig(make_sequencer("sequencer_dg"));
  for (int n = 0; n < 16; ++n) {
    rig.setInt(kSeqFirstGateId + n, 1);
    rig.setInt(kSeqSecondGateId + n, 1);
    rig.setInt(kSeqSecondValueId + n, 64);  // half a step
  }
  play(rig);
  rig.render(frames_of_steps(6), 512, nullptr);
  const std::vector<Pulse> first = pulses(rig.track(4));
  const std::vector<Pulse> second = pulses(rig.track(5));
  ASSERT_GE(first.size(), 4u);
  ASSERT_GE(second.size(), 4u);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(second[k].start - first[k].start, 30 * kEdgeFrames, 2) << k;
    EXPECT_NEAR(second[k].length, 30 * kEdgeFrames, 2) << k;
  }
}

TEST(GateSequencers, AStepWithBothGatesOffLetsThePulseRunOut) {
  RecordRig rig(make_sequencer("sequencer_dg"));
  rig.setInt(kSeqFirstGateId + 1, 1);
  // Start values count in 128ths of a step: 120 * 60 / 128 = 56.25, cut to 56 edges.
  rig.setInt(kSeqFirstValueId + 1, 120);  // starts 56 edges into step 1
  play(rig);
  rig.render(frames_of_steps(3), 256, nullptr);
  const std::vector<Pulse> found = pulses(rig.track(4));
  ASSERT_EQ(found.size(), 1u);
  // It runs its 30 edges on into step 2, whose gates are off.
  EXPECT_NEAR(found[0].length, 30 * kEdgeFrames, 2);
  EXPECT_NEAR(found[0].start, 45 + 56 * kEdgeFrames, 2);
}

TEST(GateSequencers, LoopEndButtonsAndLights) {
  RecordRig rig(make_sequencer("sequencer_dg"));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kSeqLoopEndId + 7, 1);
  EXPECT_EQ(rig.get(kSeqLoopEndId + 7).value.as_int, 1);
  // Drops what the first button message reported, so the counts below cover just the message that
  // releases the button.
  writer.reports.clear();
  rig.setInt(kSeqLoopEndId + 7, 0);
  EXPECT_EQ(rig.get(kSeqLoopEndId + 15).value.as_int, 1);
  ASSERT_FALSE(writer.reports.empty());
  EXPECT_EQ(writer.reports.back().parameterId, kSeqLoopEndId + 15);
  EXPECT_EQ(writer.reports.back().number, 1);
  // The step group: five ids per step.
  EXPECT_EQ(writer.reports.size(), 80u + 1);
  // The single-gate kind has no loop-end buttons.
  RecordRig single(make_sequencer("sequencer_sg"));
  EXPECT_EQ(single.setInt(kSeqLoopEndId + 7, 1), 1);
  // The refused message must leave the pattern alone too: a loop end of 7 would have turned the
  // line's head into "p 77 77f".
  EXPECT_NE(extra_state(single.record(), 10000).find("p 7f fff "), std::string::npos);
}

TEST(GateSequencers, StepLightsShowTheInvertedGateAtThePlayingStep) {
  RecordRig rig(make_sequencer("sequencer_sg"));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(kSeqGateId + 1, 1);
  play(rig);
  const std::vector<TracedReport> traced = trace(rig, writer, frames_of_steps(2.2));
  std::vector<std::pair<int, int>> lights;
  for (const TracedReport& r : traced)
    if (r.id >= kSeqGateId && r.id < kSeqGateId + 16) lights.push_back({r.id - kSeqGateId, r.value});
  // Step 1's gate is 1, so its light goes to 0 while it plays and back to 1 afterwards; step 2's
  // gate is 0 and does the opposite. The 2.2 steps end inside step 3, before its light is
  // restored.
  const std::vector<std::pair<int, int>> expected{{1, 0}, {1, 1}, {2, 1}, {2, 0}, {3, 1}};
  EXPECT_EQ(lights, expected);
}

TEST(GateSequencers, ParameterSets) {
  RecordRig single(make_sequencer("sequencer_sg_s"));
  // Rate, smooth, light, level, dual gate.
  const int ids[] = {kSeqRateId, kSeqSmoothId, kSeqStepLightId, kSeqLevelId + 2, kSeqFirstGateId};
  for (int id : ids) {
    int result = 0;
    EXPECT_EQ(single.setInt(id, 1), 1) << id;
    single.get(id, &result);
    // An answer of 1 means the key does not have the id; 0 means it was handled.
    EXPECT_EQ(result, 1) << id;
  }
  int result = 0;
  single.get(kSeqSongStartId, &result);
  EXPECT_EQ(result, 1);  // a command, not a value
  EXPECT_EQ(single.setInt(kSeqSongStartId, 1), 0);
  RecordRig dual(make_sequencer("sequencer_dg_s"));
  EXPECT_EQ(dual.setInt(kSeqGateId, 1), 1);
  for (int value : {0, 64, 127}) {
    dual.setInt(kSeqSecondValueId + 5, value);
    EXPECT_EQ(dual.get(kSeqSecondValueId + 5).value.as_int, value);
  }
  dual.setInt(kSeqSecondGateId + 5, 1);
  EXPECT_EQ(dual.get(kSeqSecondGateId + 5).value.as_int, 1);
  EXPECT_EQ(dual.get(kSeqFirstGateId + 5).value.as_int, 0);
}
