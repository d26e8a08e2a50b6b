// The envelope module heard at its outputs: attack, hold and release, the timed sustain, the
// loop modes, free run, modulation of level and attack time, curves, the retrigger fade and
// legato, the off state's pass-through and the voice-stop answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/classes/envelope_module.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/signal.h"

namespace {

using Env = VnVadsr2Module;
// The rigs here are made without naming a rate, so this must equal the rate class_rig picks by
// default. Sample positions derive from it: kRate / 10 is 4410, the end of the default 0.1 s
// attack.
constexpr int kRate = 44100;

// Renders frames with input 1 = gate(frame) and input 2 = modulation; answers output 1.
std::vector<float> play(RecordRig& rig, int frames, const std::function<float(int)>& gate,
                        float modulation = 0.5f) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      // offset + i counts frames from the start of this call, not of the block, so a gate may
      // change in the middle of a 512-frame block.
      rig.input(1)[i] = gate(offset + i);
      rig.input(2)[i] = modulation;
    }
  });
  return rig.track(1);
}

// The gate is 1 for frames 0 to frames - 1 and 0 from then on: held_for(0) never opens it,
// held_for(1) is a one-sample pulse.
std::function<float(int)> held_for(int frames) {
  return [frames](int i) { return i < frames ? 1.0f : 0.0f; };
}

// The answer reflects the state the last render left behind, so call it after play.
bool can_stop(RecordRig& rig) {
  return rig.record()->supports_request(rig.record(), kCapabilityCanStopVoice) != 0;
}

// The range is half-open and must not be empty, since the result of max_element is dereferenced.
float max_of(const std::vector<float>& x, int begin, int end) {
  return *std::max_element(x.begin() + begin, x.begin() + end);
}

TEST(VnVadsr2, DefaultsRiseHoldAndReleaseInATenthOfASecond) {
  auto rig = class_rig("vn_vadsr2");
  const auto out = play(*rig, kRate * 2, held_for(kRate));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[kRate / 10], 1, 1e-3);  // the attack ends on its target after 0.1 s
  EXPECT_GT(*std::min_element(out.begin() + kRate / 10, out.begin() + kRate), 0.99f);
  EXPECT_LT(out[kRate + kRate / 20], 0.5f);
  // The release takes 4410 samples from the gate's fall at 44100; one more sample is allowed for
  // the segment's end.
  EXPECT_EQ(out[kRate + kRate / 10 + 1], 0.0f);
  EXPECT_EQ(rig->track(2), out);
  EXPECT_EQ(rig->track(3), out);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
}

TEST(VnVadsr2, TimedSustainFallsToZeroWhileTheGateIsHeld) {
  auto rig = class_rig("vn_vadsr2");
  rig->setPhysical(Env::Decay, 0.01f);
  rig->setPhysical(Env::SustainTime, 0.1f);
  const auto out = play(*rig, kRate, held_for(kRate));
  // Attack 4410, decay 441 and sustain 4410 samples, plus 4, give 9265. The gate stays up for the
  // whole render, so the zeros after it come from the sustain running out, not from a release.
  const int end = kRate / 10 + kRate / 100 + kRate / 10 + 4;  // a sample at each segment end
  for (int i = end; i < kRate; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(VnVadsr2, LoopADRepeatsWhileHeldThenReleasesOnce) {
  auto rig = class_rig("vn_vadsr2");
  rig->setPhysical(Env::Attack, 0.01f);
  rig->setPhysical(Env::Decay, 0.01f);
  // With no sustain level each decay falls to the bottom, which keeps neighbouring peaks apart.
  rig->setPhysical(Env::Sustain, 0);
  rig->setInt(Env::Loop, Env::LoopAD);
  const auto out = play(*rig, kRate, held_for(kRate / 2));
  int peaks = 0;
  // A peak is no lower than the sample before and strictly higher than the one after, so a flat
  // top of equal samples counts once. Half a second holds about 25 cycles of 20 ms; 20 leaves a
  // margin.
  for (int i = 1; i + 1 < kRate / 2; ++i) peaks += out[i] > 0.99f && out[i] >= out[i - 1] && out[i] > out[i + 1];
  EXPECT_GE(peaks, 20);  // one attack every 20 ms
  for (int i = kRate / 2 + kRate / 10 + 2; i < kRate; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(VnVadsr2, LoopOnceRisesAgainAfterTheGateFalls) {
  auto rig = class_rig("vn_vadsr2");
  rig->setPhysical(Env::Sustain, 0.3f);
  rig->setPhysical(Env::Decay, 0.01f);
  rig->setInt(Env::Loop, Env::LoopOnce);
  const auto out = play(*rig, kRate, held_for(kRate / 4));
  EXPECT_NEAR(out[kRate / 4 - 1], 0.3f, 0.01f);
  EXPECT_NEAR(out[kRate / 4 + kRate / 10], 1, 0.01f);  // the second attack, over "attack"
  // The gate falls at 11025, the second attack ends 4410 samples later at 15435, and the release
  // takes 4410 more, so zero is due by 19847.
  EXPECT_EQ(out[kRate / 4 + 2 * kRate / 10 + 2], 0.0f);
}

TEST(VnVadsr2, FreeRunPlaysAOneSamplePulseThrough) {
  auto rig = class_rig("vn_vadsr2");
  rig->setInt(Env::FreeRun, 1);
  rig->setPhysical(Env::Decay, 0.1f);
  rig->setPhysical(Env::Sustain, 0.5f);
  // The gate is gone after one sample, yet attack, decay and release each run their full 0.1 s,
  // ending near samples 4410, 8820 and 13230.
  const auto out = play(*rig, kRate, held_for(1));
  EXPECT_NEAR(out[kRate / 10], 1, 1e-3);
  EXPECT_NEAR(out[2 * kRate / 10], 0.5f, 1e-3);
  EXPECT_EQ(out[3 * kRate / 10 + 4], 0.0f);
}

TEST(VnVadsr2, ModulationScalesTheTargetAndTheAttackTime) {
  auto level = class_rig("vn_vadsr2");
  level->setPhysical(Env::AmpMod, 1);
  // Modulation 1.5 at full depth doubles the peak from 1 to 2, whereas play's default of 0.5
  // leaves it at 1.
  EXPECT_NEAR(max_of(play(*level, kRate / 2, held_for(kRate), 1.5f), 0, kRate / 2), 2, 0.01);
  auto time = class_rig("vn_vadsr2");
  time->setPhysical(Env::AttackMod, 1);
  // A linear attack makes level proportional to time, so half the level marks half the attack.
  time->setInt(Env::LinExp, 0);
  const auto out = play(*time, kRate / 5, held_for(kRate), 1.5f);
  EXPECT_NEAR(out[kRate / 40], 0.5f, 0.01f);  // half way after 25 ms of a 50 ms attack
  EXPECT_NEAR(out[kRate / 20], 1, 1e-3);
}

TEST(VnVadsr2, AllCurvesSetTheFourCurveParametersAndReportThem) {
  auto rig = class_rig("vn_vadsr2");
  RecordingWriter writer;
  // The writer must be attached before the change, or the reports it counts would be missed.
  rig->observe(&writer);
  rig->setInt(Env::LinExpNotSaved, 0);
  for (int id : {Env::LinExp, Env::LinExpD, Env::LinExpS, Env::LinExpR}) {
    EXPECT_EQ(rig->get(id).value.as_float, 0.0f) << id;
  }
  ASSERT_EQ(writer.reports.size(), 4u);
  const SegmentEnvelope& e = StandardModuleBridge<Env>::object(rig->record())->envelope();
  // There are five segments but only four curve parameters, so the loop checks that no segment
  // keeps its old curve.
  for (unsigned k = 0; k < 5; ++k) EXPECT_EQ(e.segment(k).curve, 0) << k;
  const auto out = play(*rig, kRate / 5, held_for(kRate));
  EXPECT_NEAR(out[kRate / 20], 0.5f, 0.01f);  // a linear attack
  EXPECT_EQ(rig->saveState().find("lin_exp_not_saved"), std::string::npos);
}

TEST(VnVadsr2, RetriggerFadesToZeroOverAMillisecondFirst) {
  auto rig = class_rig("vn_vadsr2");
  rig->setPhysical(Env::Sustain, 0.5f);
  rig->setPhysical(Env::Decay, 0.01f);
  rig->setInt(Env::LinExpR, 0);
  // A linear release of 30 s hardly moves in the one-sample gap, so the fade starts close to the
  // sustain level of 0.5.
  rig->setPhysical(Env::Release, 30);
  const int off = kRate / 2;
  const auto out = play(*rig, off + 200, [&](int i) { return i == off ? 0.0f : 1.0f; });
  // The sample after the gap starts the fade from where the release left the value.
  const float start = out[off + 1];
  EXPECT_NEAR(start, 0.5f, 1e-3);
  // The fade is a straight line over 44 samples, 44100 / 1000 truncated: from 0.5 it is near 0.25
  // at k = 22 and 0 at k = 44.
  for (int k = 1; k <= 44; ++k) EXPECT_NEAR(out[off + 1 + k], start * (1 - k / 44.0f), 1e-4) << k;
  EXPECT_GT(out[off + 60], 0.0f);
  // With the value at or below 0.0001 the attack starts at once.
  auto low = class_rig("vn_vadsr2");
  // Half of the 0.0001 threshold, so the 44-sample fade is skipped and the value already rises at
  // off + 2.
  low->setPhysical(Env::Sustain, 0.00005f);
  low->setPhysical(Env::Decay, 0.01f);
  low->setInt(Env::LinExpR, 0);
  low->setPhysical(Env::Release, 30);
  const auto quiet = play(*low, off + 10, [&](int i) { return i == off ? 0.0f : 1.0f; });
  EXPECT_EQ(quiet[off + 1], 0.0f);
  EXPECT_GT(quiet[off + 2], 0.0f);
}

TEST(VnVadsr2, LegatoBridgesAGapOfFortyFourSamples) {
  auto rig = class_rig("vn_vadsr2");
  rig->setInt(Env::Legato, 1);
  // A release of about 44 samples would empty the output within the gap, so any break in the
  // legato shows plainly.
  rig->setPhysical(Env::Release, 0.001f);
  const int gap = kRate / 4;
  const auto bridged = play(*rig, gap + 200, [&](int i) { return i >= gap && i < gap + 44 ? 0.0f : 1.0f; });
  for (int i = gap; i < gap + 200; ++i) ASSERT_NEAR(bridged[i], 1, 1e-3) << i;
  auto released = class_rig("vn_vadsr2");
  released->setInt(Env::Legato, 1);
  released->setPhysical(Env::Release, 0.001f);
  const auto out = play(*released, gap + 200, [&](int i) { return i >= gap && i < gap + 100 ? 0.0f : 1.0f; });
  // Even after a wait of 44 samples, a 44-sample release is over by about sample 88 of the
  // 100-sample gap.
  EXPECT_LT(out[gap + 99], 0.01f);
}

TEST(VnVadsr2, OffPassesTheGateAndAnswersTheVoiceStop) {
  auto rig = class_rig("vn_vadsr2");
  rig->setInt(Env::OnOff, 0);
  // The two middle values straddle the gate threshold: 0.1 still counts as closed and 0.11 as
  // open.
  const float gates[] = {0, 0.1f, 0.11f, 1};
  const auto out = play(*rig, 4, [&](int i) { return gates[i]; });
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i], 0.0f);
    EXPECT_EQ(rig->track(2)[i], i >= 2 ? 1.0f : 0.0f) << i;
    EXPECT_EQ(rig->track(3)[i], 1.0f);
  }
  // The last gate value rendered was 1, so the voice must go on; 64 frames with a closed gate then
  // release it.
  EXPECT_FALSE(can_stop(*rig));
  play(*rig, 64, held_for(0));
  EXPECT_TRUE(can_stop(*rig));
  // Switched off while running, the envelope keeps its state: the voice may not stop.
  auto running = class_rig("vn_vadsr2");
  // 64 frames reach only the start of the 4410-sample attack, so the envelope is still active when
  // it is switched off.
  play(*running, 64, held_for(64));
  running->setInt(Env::OnOff, 0);
  play(*running, 64, held_for(0));
  EXPECT_FALSE(can_stop(*running));
}

TEST(VnVadsr2, SilentWhenNotExcitedAndNotStoppableWhileSounding) {
  auto rig = class_rig("vn_vadsr2");
  EXPECT_EQ(peak_level(play(*rig, 512, held_for(0))), 0.0);
  EXPECT_TRUE(can_stop(*rig));
  play(*rig, 512, held_for(512));
  EXPECT_FALSE(can_stop(*rig));
}

TEST(VnVadsr2, StateRoundTrips) {
  expect_state_round_trip({"vn_vadsr2", Env::Attack, 0.25f, " attack 0.25\n"});
  expect_state_round_trip({"vn_vadsr2", Env::Loop, 2, " loop 2\n"});
}

}  // namespace
