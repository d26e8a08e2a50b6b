// The step engine, measured on the control-voltage sequencer: clocking, start and stop on rising
// edges, reset, the play modes, swing, loop end, once, the level and glide output, pattern
// changes, and values from messages that must not break the clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "modules/sequencers/sequencers.h"
#include "modules/sequencers/transport.h"
#include "platform/random15.h"
#include "tests/modules/sequencers/sequencer_rig.h"

namespace {

struct CvRig {
  RecordRig rig{make_sequencer("sequencer_cv")};
  RecordingWriter writer;
  CvRig() { rig.observe(&writer); }
  std::vector<TracedReport> run(double steps) { return trace(rig, writer, frames_of_steps(steps)); }
  // The steps started, in order (their lights go on at the step start).
  std::vector<int> steps(double count) { return lit_steps(run(count), kSeqStepLightId, 1); }
};

std::vector<int> head(const std::vector<int>& v, size_t n) {
  return std::vector<int>(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
}

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int k = from; from <= to ? k <= to : k >= to; from <= to ? ++k : --k) v.push_back(k);
  return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

bool all_finite(const std::vector<float>& track) {
  for (float v : track)
    if (!std::isfinite(v) || (v != 0 && std::fabs(v) < 1e-30f)) return false;
  return true;
}

}  // namespace

TEST(StepEngine, StepsLastSixtyClockEdges) {
  CvRig s;
  play(s.rig);
  const std::vector<TracedReport> traced = s.run(8);
  std::vector<int> on, off;
  for (const TracedReport& r : traced) {
    if (r.id >= kSeqStepLightId && r.id < kSeqStepLightId + 16) (r.value ? on : off).push_back(r.frame);
  }
  ASSERT_GE(on.size(), 7u);
  // The clock toggles every 45.9375 frames; a step is 60 of its rising edges.
  EXPECT_NEAR(static_cast<double>(on.back() - on.front()) / (on.size() - 1), kStepFrames, 1.0);
  // Each light goes off at its step's 60th edge, just before the next one goes on.
  for (size_t k = 0; k + 1 < on.size() && k < off.size(); ++k) {
    EXPECT_LT(off[k], on[k + 1]);
    EXPECT_GT(off[k], on[k + 1] - 100);
  }
  EXPECT_EQ(s.rig.output(2)[0], 1.0f);
}

TEST(StepEngine, PlayModesVisitStepsInTheirOrder) {
  const struct {
    int mode;
    int lastStep;
    std::vector<int> expected;
  } cases[] = {
      // A fresh sequencer has no step in progress: its first start is followed by an advance.
      {kSeqForward, 15, concat({range(1, 15), range(0, 15), {0, 1}})},
      {kSeqBackward, 15, concat({range(14, 0), range(15, 0), {15}})},
      {kSeqPendulum, 3, {1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    CvRig s;
    if (c.lastStep != 15) s.rig.setInt(kSeqLoopEndId + c.lastStep, 1);
    s.rig.setInt(kSeqPlayModeId, c.mode);
    play(s.rig);
    const std::vector<int> steps = s.steps(static_cast<double>(c.expected.size()) - 0.5);
    EXPECT_EQ(head(steps, c.expected.size()), c.expected) << "mode " << c.mode;
  }
}

TEST(StepEngine, RandomModesDrawFromTheSeededSource) {
  constexpr uint32_t kSeed = 4711;
  constexpr int kLast = 5;
  auto start = [](CvRig& s, int mode) {
    sequencer_seed_random(s.rig.record(), kSeed);
    s.rig.setInt(kSeqLoopEndId + kLast, 1);
    s.rig.setInt(kSeqPlayModeId, mode);
    play(s.rig);
  };
  // The table mode: each later pass plays table[0], table[0], table[1] .. table[last - 1].
  {
    CvRig s;
    start(s, kSeqRandomTable);
    Random15 random(kSeed);
    int table[16];
    for (int& t : table) t = random.next() % (kLast + 1);
    std::vector<int> expected(table, table + kLast);  // the fresh pass
    for (int pass = 0; pass < 2; ++pass) {
      expected.push_back(table[0]);
      expected.insert(expected.end(), table, table + kLast);
    }
    EXPECT_EQ(head(s.steps(static_cast<double>(expected.size()) - 0.5), expected.size()), expected);
  }
  // The free mode: one draw per step; a later pass holds last + 2 steps.
  {
    CvRig s;
    start(s, kSeqRandomFree);
    Random15 random(kSeed);
    std::vector<int> draws;
    for (int k = 0; k < 40; ++k) draws.push_back(random.next() % (kLast + 1));
    // Fresh: the start's draw is replaced by the first advance, the pass-ending draw by the
    // next start.
    std::vector<int> expected(draws.begin() + 1, draws.begin() + 2 + kLast - 1 + 1);
    const int pass = kLast + 2;
    expected.insert(expected.end(), draws.begin() + kLast + 3, draws.begin() + kLast + 3 + pass);
    EXPECT_EQ(head(s.steps(static_cast<double>(expected.size()) - 0.5), expected.size()), expected);
  }
}

TEST(StepEngine, SwingDelaysOddSteps) {
  CvRig s;
  s.rig.setInt(kSeqSwingId, 127);  // 0.5 of a step
  play(s.rig);
  std::vector<int> on;
  for (const TracedReport& r : s.run(6))
    if (r.id >= kSeqStepLightId && r.id < kSeqStepLightId + 16 && r.value) on.push_back(r.frame);
  ASSERT_GE(on.size(), 5u);
  // The first step heard is step 1, 30 edges into its step; step 2 starts on its first edge.
  const double half = kStepFrames / 2;
  EXPECT_NEAR(on[0], 45 + 30 * 91.875, 2.0);
  EXPECT_NEAR(on[1] - on[0], half, 2.0);
  EXPECT_NEAR(on[2] - on[1], kStepFrames + half, 2.0);
  EXPECT_EQ(s.rig.get(kSeqSwingId).value.as_int, 127);
}

TEST(StepEngine, LoopEndSetWhilePlayingWaitsForThePatternEnd) {
  CvRig s;
  play(s.rig);
  s.run(3);  // steps 1 to 4 start
  s.rig.setInt(kSeqLoopEndId + 7, 1);
  EXPECT_EQ(s.rig.get(kSeqLoopEndId + 15).value.as_int, 1);  // still 15 in effect
  const std::vector<int> steps = s.steps(25);
  EXPECT_EQ(head(steps, 22), concat({range(5, 15), range(0, 7), {0, 1, 2}}));
}

TEST(StepEngine, OnceStopsAtTheEndWithAResetPulse) {
  CvRig s;
  s.rig.setInt(kSeqLoopEndId + 2, 1);
  s.rig.setInt(kSeqOnceId, 1);
  play(s.rig);
  s.rig.render(frames_of_steps(5), 64, nullptr);
  const std::vector<float>& run = s.rig.track(2);
  const std::vector<float>& reset = s.rig.track(3);
  int pulses = 0, stopAt = -1;
  for (size_t i = 0; i < reset.size(); ++i) pulses += reset[i] == 1.0f;
  for (size_t i = 1; i < run.size(); ++i)
    if (run[i] == 0 && run[i - 1] == 1) stopAt = static_cast<int>(i);
  EXPECT_EQ(pulses, 1);
  // Steps 1 and 2 play (a fresh start), then the stop waits for a rising clock edge.
  EXPECT_NEAR(stopAt, 2 * kStepFrames, 100);
  EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 0);
  // Played once, a new start begins with step 0.
  s.writer.reports.clear();
  play(s.rig);
  EXPECT_EQ(head(s.steps(2.5), 3), (std::vector<int>{0, 1, 2}));
}

TEST(StepEngine, StartStopAndResetInputs) {
  CvRig s;
  std::fill(s.rig.input(2), s.rig.input(2) + 1024, 1.0f);
  auto steps = s.steps(3.5);
  EXPECT_EQ(head(steps, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(s.writer.lastInt(kSeqPlayId), 1);
  // A falling input 2 stops without resetting: play resumes after the steps already played.
  std::fill(s.rig.input(2), s.rig.input(2) + 1024, 0.0f);
  s.run(1);
  EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 0);
  EXPECT_EQ(s.rig.output(2)[0], 0.0f);
  std::fill(s.rig.input(2), s.rig.input(2) + 1024, 1.0f);
  EXPECT_EQ(head(s.steps(2.5), 2), (std::vector<int>{5, 6}));
  // A rise on input 3 resets: a one-frame pulse, then the pattern starts again at step 0.
  s.rig.input(3)[0] = 1.0f;
  s.rig.process(1);
  EXPECT_EQ(s.rig.output(3)[0], 1.0f);
  s.rig.input(3)[0] = 0.0f;
  s.rig.process(1);
  EXPECT_EQ(s.rig.output(3)[0], 0.0f);
  EXPECT_EQ(head(s.steps(2.5), 2), (std::vector<int>{0, 1}));
  // Parameter 2 stops and resets.
  s.rig.setInt(kSeqStopId, 1);
  s.run(0.1);
  EXPECT_EQ(s.rig.get(kSeqStopId).value.as_int, 0);
}

TEST(StepEngine, ExternalClockSources) {
  // With no clock on input 1 a play request never takes effect.
  {
    CvRig s;
    s.rig.setInt(kSeqClockSourceId, 1);
    play(s.rig);
    s.run(3);
    EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 0);
  }
  // Every source but 0 takes input 1 here; its edges count as ticks.
  for (int source : {1, 2}) {
    CvRig s;
    s.rig.setInt(kSeqClockSourceId, source);
    play(s.rig);
    // 180 rising edges, one per 60-frame block: steps 1, 2 and 3 start (edges 1, 61, 121).
    s.rig.render(60 * 180, 60, [&](int, int frames) {
      for (int i = 0; i < frames; ++i) s.rig.input(1)[i] = i < 10 ? 1.0f : 0.0f;
    });
    EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 1) << source;
    EXPECT_EQ(s.rig.track(1)[0], 1.0f);
    EXPECT_EQ(s.rig.track(1)[20], 0.0f);
    std::vector<int> started;
    for (const auto& r : s.writer.reports)
      if (r.parameterId >= kSeqStepLightId && r.parameterId < kSeqStepLightId + 16 && r.number == 1)
        started.push_back(r.parameterId - kSeqStepLightId);
    EXPECT_EQ(started, (std::vector<int>{1, 2, 3})) << source;
  }
}

TEST(StepEngine, LevelsAndGlideOnOutputFour) {
  CvRig s;
  s.rig.setInt(kSeqLevelId + 1, 127);
  s.rig.setInt(kSeqLevelId + 2, 0);
  s.rig.setInt(kSeqLevelId + 3, 96);
  play(s.rig);
  s.rig.render(frames_of_steps(3), 256, nullptr);
  const std::vector<float>& cv = s.rig.track(4);
  auto at = [&](double step) { return cv[static_cast<size_t>(step * kStepFrames)]; };
  EXPECT_FLOAT_EQ(at(0.5), 0.984375f);  // step 1: 127 / 64 - 1
  EXPECT_FLOAT_EQ(at(1.5), -1.0f);
  EXPECT_FLOAT_EQ(at(2.5), 0.5f);
  // Smooth: from each step's level to the next over one step at the internal tempo.
  CvRig g;
  g.rig.setInt(kSeqLevelId + 1, 0);
  g.rig.setInt(kSeqLevelId + 2, 127);
  g.rig.setInt(kSeqSmoothId, 1);
  EXPECT_EQ(g.rig.get(kSeqSmoothId).value.as_int, 1);
  play(g.rig);
  g.rig.render(frames_of_steps(2), 256, nullptr);
  const std::vector<float>& glide = g.rig.track(4);
  // Step 1 starts at the first rising edge (frame 45); the glide lasts 15 / 120 s = 5512 frames.
  const int start = 45;
  EXPECT_NEAR(glide[start + 1], -1.0f, 0.01f);
  EXPECT_NEAR(glide[start + 2756], -1.0f + 0.984375f, 0.01f);
  EXPECT_NEAR(glide[start + 5500], 0.984375f, 0.01f);
  for (int i = start + 1; i < start + 5500; ++i) ASSERT_GE(glide[i + 1], glide[i]);
  // Stopped, output 4 is 0.
  g.rig.setInt(kSeqStopId, 1);
  g.rig.render(400, 256, nullptr);
  EXPECT_EQ(g.rig.track(4).back(), 0.0f);
}

TEST(StepEngine, PatternChangesWaitForThePatternStart) {
  CvRig s;
  s.rig.setInt(kSeqPatternId, 2);
  s.rig.setInt(kSeqLevelId, 127);  // on pattern 2
  s.rig.setInt(kSeqPatternId, 0);
  play(s.rig);
  s.run(2);
  s.rig.setInt(kSeqPatternId, 2);
  EXPECT_EQ(s.rig.get(kSeqPatternId).value.as_int, 0);  // queued
  s.rig.render(frames_of_steps(14), 512, nullptr);
  EXPECT_EQ(s.rig.get(kSeqPatternId).value.as_int, 2);
  // Pattern 2's step 0 sounds at the pattern start after step 15, not before.
  const std::vector<float>& cv = s.rig.track(4);
  const auto first = std::find(cv.begin(), cv.end(), 0.984375f) - cv.begin();
  EXPECT_NEAR(static_cast<double>(first), 45 + 15 * kStepFrames - 2 * kStepFrames - 100, 200);
  // A load sets the current pattern but not the queued one: the first start goes back to it.
  CvRig loaded;
  loaded.rig.loadState(" current_pattern 5\n get_pattern 5\n}");
  EXPECT_EQ(loaded.rig.get(kSeqPatternId).value.as_int, 5);
  play(loaded.rig);
  loaded.run(0.5);
  EXPECT_EQ(loaded.rig.get(kSeqPatternId).value.as_int, 0);
}

TEST(StepEngine, ParameterAnswersAndResults) {
  RecordRig rig(make_sequencer("sequencer_cv"));
  const struct {
    int id, set, get;
    bool answered;
  } cases[] = {{kSeqTempoCoarseId, 89, 89, true}, {kSeqTempoFineId, 7, 7, true},
               {kSeqSwingId, 100, 100, true},    {kSeqPlayModeId, 3, 3, true},
               {kSeqClockSourceId, 1, 1, true},  {kSeqOnceId, 5, 1, true},
               {kSeqLevelId + 4, 200, 200, true}, {kSeqSmoothId, 3, 1, true},
               {kSeqLoopEndId + 4, 1, 1, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(rig.setInt(c.id, c.set), 0) << c.id;
    int result = -1;
    EXPECT_EQ(rig.get(c.id, &result).value.as_int, c.get) << c.id;
    EXPECT_EQ(result, 0) << c.id;
  }
  int result = 0;
  EXPECT_EQ(rig.setInt(kSeqStepLightId + 3, 1), 1);
  EXPECT_EQ(rig.get(kSeqStepLightId + 3, &result).value.as_int, 0);
  EXPECT_EQ(result, 0);
  // Rate, redraw, and ids of other keys.
  const int ids[] = {kSeqRateId, kSeqRedrawId, 3, kSeqSongModeId, 999, kSeqSongId};
  for (int id : ids) {
    rig.get(id, &result);
    EXPECT_EQ(result, 1) << id;
  }
  EXPECT_EQ(rig.setInt(kSeqSongId, 1), 1);
  EXPECT_EQ(rig.setInt(kSeqRateId, 48000), 0);
  // Text messages change nothing.
  rig.sendOwnedText(kSeqTempoCoarseId, "10");
  EXPECT_EQ(rig.get(kSeqTempoCoarseId).value.as_int, 89);
}

TEST(StepEngine, NoMessageValueBreaksTheClockOrTheOutputs) {
  const struct {
    int id;
    float value;
  } cases[] = {{kSeqTempoCoarseId, -1}, {kSeqTempoCoarseId, -500},  {kSeqTempoCoarseId, 3e38f},
               {kSeqTempoFineId, -3e38f}, {kSeqSwingId, 3e38f},      {kSeqSwingId, -1e9f},
               {kSeqRateId, 0},          {kSeqRateId, -44100},      {kSeqRateId, 1e9f},
               {kSeqTempoCoarseId, NAN}, {kSeqSwingId, INFINITY},   {kSeqLevelId, 3e9f}};
  for (const auto& c : cases) {
    RecordRig rig(make_sequencer("sequencer_cv"));
    rig.setInt(kSeqSmoothId, 1);
    rig.setFloat(c.id, c.value);
    play(rig);
    rig.render(20000, 1024, nullptr);
    for (int out = 1; out <= 4; ++out) EXPECT_TRUE(all_finite(rig.track(out))) << c.id << " " << c.value;
    bool toggled = false;
    for (float v : rig.track(1)) toggled = toggled || v == 1.0f;
    EXPECT_TRUE(toggled) << c.id << " " << c.value;
  }
}

// Runs of quiet frames are carried out at once; every key must put out what it puts out frame
// by frame, whatever the block size, with its clock internal or on input 1 and its transport
// driven by inputs 2 and 3.
TEST(StepEngine, BlocksPlayWhatSingleFramesPlay) {
  for (const SequencerKey& key : sequencer_keys()) {
    for (int source : {0, 1, 2}) {
      auto setup = [&](RecordRig& rig) {
        for (int n = 0; n < 16; ++n) {
          rig.setInt(kSeqLevelId + n, 9 * n);
          rig.setInt(kSeqGateId + n, n % 3 != 1);
          rig.setInt(kSeqFirstGateId + n, n % 2);
          rig.setInt(kSeqSecondGateId + n, 1);
          rig.setInt(kSeqSecondValueId + n, 11 * n);
          rig.setInt(kSeqDelayId + n, 5 * n);
          rig.setInt(kSeqSlideId + n, n % 5 == 0);
        }
        rig.setInt(kSeqSmoothId, 1);
        rig.setInt(kSeqSwingId, 50);
        rig.setInt(kSeqTempoCoarseId, 150);
        rig.setInt(kSeqTempoFineId, 7);
        rig.setInt(kSeqClockSourceId, source);
      };
      auto inputs = [](RecordRig& rig, int offset, int frames) {
        for (int i = 0; i < frames; ++i) {
          const int t = offset + i;
          rig.input(1)[i] = (t / 37) % 2 ? 1.0f : 0.0f;
          rig.input(2)[i] = t > 300 && t < 30000 ? 1.0f : (t > 31000 ? 0.5f : 0.0f);
          rig.input(3)[i] = t == 20000 || t == 40001 ? 1.0f : 0.0f;
        }
      };
      RecordRig blocks(key.create("44100 1024 seq")), frames(key.create("44100 1024 seq"));
      setup(blocks);
      setup(frames);
      blocks.render(50000, 1000, [&](int offset, int count) { inputs(blocks, offset, count); });
      frames.render(50000, 1, [&](int offset, int count) { inputs(frames, offset, count); });
      for (int out = 1; out <= key.outputs; ++out)
        ASSERT_EQ(blocks.track(out), frames.track(out)) << key.key << " source " << source
                                                        << " output " << out;
    }
  }
}

// A sequencer on the transport's three wires: it starts with the transport's run gate, steps on
// its clock, and the transport's stop pulse resets it.
TEST(StepEngine, FollowsATransportByWire) {
  RecordRig transport(create_transport("44100 1024 clock"));
  CvRig s;
  for (int n = 1; n <= 3; ++n) s.rig.connect(n, transport.output(n));
  s.rig.setInt(kSeqClockSourceId, 1);
  transport.setPhysical(kTransportTempoId, 90);
  transport.setInt(kTransportPlayId, 1);
  std::vector<int> on;
  for (int block = 0; block < 4 * 7350 / 256 + 1; ++block) {
    transport.process(256);
    const size_t before = s.writer.reports.size();
    s.rig.process(256);
    for (size_t k = before; k < s.writer.reports.size(); ++k)
      if (s.writer.reports[k].parameterId >= kSeqStepLightId &&
          s.writer.reports[k].parameterId < kSeqStepLightId + 16 && s.writer.reports[k].number == 1)
        on.push_back(block);
  }
  // At 90 BPM a step is 7350 frames, about 28.7 blocks.
  ASSERT_GE(on.size(), 4u);
  EXPECT_NEAR(on[3] - on[0], 3 * 7350.0 / 256, 1.5);
  EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 1);
  transport.setInt(kTransportStopId, 1);
  transport.process(256);
  s.rig.process(256);
  EXPECT_EQ(s.rig.output(3)[0], 1.0f);  // the reset passes through
  for (int block = 0; block < 4; ++block) {
    transport.process(256);
    s.rig.process(256);
  }
  EXPECT_EQ(s.rig.get(kSeqPlayId).value.as_int, 0);
}

// Selecting a pattern while stopped shows it: level, loop-end button and light of every step,
// then the glide switch, each read back through the observer.
TEST(StepEngine, PatternSelectSendsThePatternReport) {
  CvRig s;
  s.rig.setInt(kSeqPatternId, 3);
  s.rig.setInt(kSeqLevelId + 1, 100);
  s.rig.setInt(kSeqPatternId, 0);
  s.writer.reports.clear();
  s.rig.setInt(kSeqPatternId, 3);
  ASSERT_EQ(s.writer.reports.size(), 16u * 3 + 1);
  EXPECT_EQ(s.writer.reports[3].parameterId, kSeqLevelId + 1);
  EXPECT_EQ(s.writer.reports[3].number, 100);
  EXPECT_EQ(s.writer.reports[4].parameterId, kSeqLoopEndId + 1);
  EXPECT_EQ(s.writer.reports[5].parameterId, kSeqStepLightId + 1);
  EXPECT_EQ(s.writer.reports[46].number, 1);  // step 15 is the loop end
  EXPECT_EQ(s.writer.reports.back().parameterId, kSeqSmoothId);
}

// Quiet runs between the clock's toggles are carried out at once, so the frames a key puts out
// must not depend on how a host cuts the stream into blocks: started and stopped from input 2,
// reset from input 3, on the internal clock and on a square wave at input 1, with swing, glide,
// slides, note and gate starts within the step.
TEST(StepEngine, BlocksOfAnySizePutOutTheSameFrames) {
  constexpr int kFrames = 40000;
  auto level = [](int frame, int on, int off) { return frame >= on && frame < off ? 1.0f : 0.0f; };
  auto render = [&](const SequencerKey& key, int source, int block) {
    RecordRig rig(key.create("44100 1024 seq"));
    for (int n = 0; n < 16; ++n) {
      for (int id : {kSeqLevelId, kSeqNoteId}) rig.setInt(id + n, 40 + 5 * n);
      for (int id : {kSeqGateId, kSeqFirstGateId, kSeqSecondGateId}) rig.setInt(id + n, n % 3 != 1);
      for (int id : {kSeqFirstValueId, kSeqSecondValueId, kSeqDelayId}) rig.setInt(id + n, 9 * (n % 5));
      rig.setInt(kSeqSlideId + n, n % 4 == 3);
    }
    rig.setInt(kSeqSmoothId, 1);
    rig.setInt(kSeqSwingId, 40);
    rig.setInt(kSeqTempoCoarseId, 500);
    rig.setInt(kSeqPlayModeId, kSeqPendulum);
    rig.setInt(kSeqClockSourceId, source);
    rig.render(kFrames, block, [&](int offset, int frames) {
      for (int j = 0; j < frames; ++j) {
        const int f = offset + j;
        rig.input(1)[j] = f % 29 < 14 ? 1.0f : 0.0f;
        rig.input(2)[j] = level(f, 300, 17000) + level(f, 23001, kFrames);
        rig.input(3)[j] = level(f, 9000, 9003) + level(f, 30555, 30556);
      }
    });
    std::vector<std::vector<float>> tracks;
    for (int k = 1; k <= key.outputs; ++k) tracks.push_back(rig.track(k));
    return tracks;
  };
  auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
  };
  for (const SequencerKey& key : sequencer_keys()) {
    for (int source : {0, 1}) {
      const auto by_frame = render(key, source, 1);
      for (int block : {7, 256, 1024}) {
        const auto by_block = render(key, source, block);
        for (int k = 0; k < key.outputs; ++k)
          EXPECT_TRUE(same_bits(by_frame[k], by_block[k]))
              << key.key << " source " << source << " block " << block << " output " << k + 1;
      }
    }
  }
}
