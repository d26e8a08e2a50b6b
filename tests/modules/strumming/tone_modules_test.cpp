// The low cut's slope, glide and snap, the equaliser's identity at unity and its mid band, the
// tone modulation amount with its keyswitch override and the slow level's time constant.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/constants.h"
#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/strumming/tone_modules.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

// Has to match the 44100 in the create string below, since gain_at builds its sines from it.
constexpr int kRate = 44100;
constexpr int kBlock = 256;

template <class T>
std::unique_ptr<RecordRig> rig_of() {
  return std::make_unique<RecordRig>(StandardModuleBridge<T>::create("44100 1024 t"));
}

// The output level of a sine after the filter settles (peak of the last half second).
double gain_at(RecordRig& rig, double hz) {
  // The input has amplitude 1, so the output peak is the gain. The phase runs on across blocks
  // through start + i. Blocks starting in the first half second don't count, which lets the tail
  // of an earlier call on the same rig die away.
  double peak = 0;
  const int frames = kRate;
  for (int start = 0; start < frames; start += kBlock) {
    for (int i = 0; i < kBlock; ++i)
      rig.input(1)[i] = static_cast<float>(std::sin(kTwoPi * hz * (start + i) / kRate));
    rig.process(kBlock);
    if (start > frames / 2)
      for (int i = 0; i < kBlock; ++i) peak = std::max(peak, std::fabs(double(rig.output(1)[i])));
  }
  return peak;
}

TEST(LowCut, AnEighthOrderSlopeBelowTheCut) {
  auto rig = rig_of<Drevik2LowCut>();
  rig->setPhysical(Drevik2LowCut::kLowCutId, 200.0f);
  EXPECT_NEAR(gain_at(*rig, 2000.0), 1.0, 0.02);
  const double octaveBelow = gain_at(*rig, 100.0);
  EXPECT_LT(octaveBelow, std::pow(10.0, -36.0 / 20));  // about 48 dB an octave
  auto* m = StandardModuleBridge<Drevik2LowCut>::object(rig->record());
  // A set by message glides over 30 samples; a state load snaps.
  rig->setPhysical(Drevik2LowCut::kLowCutId, 400.0f);
  // Read before any process call, so the full glide is still to run.
  EXPECT_EQ(m->sections[3].coefficient(RampedBiquad::kB0).remaining, 30);
  ASSERT_EQ(rig->loadState("low_cut 30000 }"), 0);
  EXPECT_EQ(m->sections[0].coefficient(RampedBiquad::kB0).remaining, 0);
  // Alternating +1 and -1 is a signal at half the sample rate, 22050 Hz, and the cut just loaded,
  // 30000, lies above that; the output must still be finite.
  for (int i = 0; i < kBlock; ++i) rig->input(1)[i] = i % 2 ? 1.0f : -1.0f;
  rig->process(kBlock);
  for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(std::isfinite(rig->output(1)[i]));
}

TEST(ToneEq, UnityGainsLeaveOnlyTheLowCutAndOffCopies) {
  auto rig = rig_of<DrevikEq>();
  for (double hz : {200.0, 1000.0, 5000.0}) EXPECT_NEAR(gain_at(*rig, hz), 1.0, 0.01) << hz;
  rig->setPhysical(DrevikEq::kMidGainId, 5.8f);
  EXPECT_NEAR(gain_at(*rig, 250.0), 5.8, 0.1);
  rig->setPhysical(DrevikEq::kMidGainId, 0.17f);
  EXPECT_NEAR(gain_at(*rig, 250.0), 0.17, 0.01);
  rig->setInt(kOnOffParameterId, 0);
  for (int i = 0; i < kBlock; ++i) rig->input(1)[i] = 0.001f * i - 0.1f;
  rig->process(kBlock);
  // Equality is exact: switched off, the module copies from the first sample on, with no fade and
  // no trace of the filter state left by the sines.
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(rig->output(1)[i], rig->input(1)[i]);
}

TEST(ToneModulation, ScalesAroundTheCentreWithAKeyswitchOverride) {
  auto rig = rig_of<DrevikVNToneModulationAmount>();
  rig->setPhysical(DrevikVNToneModulationAmount::kAmountId, 0.25f);
  // Input 2 rests at the centre 0.5, the others at x. Output 1 therefore reads 0, while output 2
  // gives (1 - 0.5) x 2 x 0.25 = 0.25.
  const auto run = [&](const Events& events, float x) {
    for (int m = 2; m <= 7; ++m)
      for (int i = 0; i < kBlock; ++i) rig->input(m)[i] = m == 2 ? 0.5f : x;
    fill(rig->inputEvents(1), events);
    rig->process(kBlock);
  };
  run({}, 1.0f);
  EXPECT_FLOAT_EQ(rig->output(1)[10], 0.0f);
  EXPECT_FLOAT_EQ(rig->output(2)[10], 0.25f);
  run({{100, 0x97, 3, 90}, {100, 0x97, 5, 90}}, 1.0f);
  EXPECT_FLOAT_EQ(rig->output(2)[99], 0.25f);
  EXPECT_FLOAT_EQ(rig->output(2)[100], 0.3f);
  // Controller 120, All Sound Off in MIDI, ends the override at its own frame; until then the 0.3
  // set in the previous block holds.
  run({{50, 0xB7, 120, 0}}, 1.0f);
  EXPECT_FLOAT_EQ(rig->output(2)[49], 0.3f);
  EXPECT_FLOAT_EQ(rig->output(2)[50], 0.25f);
}

TEST(SlowRms, RisesWithATimeConstantOfAboutThreeSeconds) {
  auto rig = rig_of<DrevikSlowRms>();
  auto* m = StandardModuleBridge<DrevikSlowRms>::object(rig->record());
  for (int i = 0; i < kBlock; ++i) rig->input(1)[i] = 1.0f;
  const int blocks = static_cast<int>(3.183 * kRate / kBlock);
  for (int b = 0; b < blocks; ++b) rig->process(kBlock);
  // After one time constant a steady input of 1 brings the level to 1 - 1/e, about 0.632. It has
  // only risen so far, so the peak equals it.
  EXPECT_NEAR(m->slowLevel, 1.0 - std::exp(-1.0), 0.01);
  EXPECT_FLOAT_EQ(m->peakLevel, m->slowLevel);
  rig->record()->reset(rig->record());
  EXPECT_EQ(m->slowLevel, 0.0f);
}

}  // namespace
