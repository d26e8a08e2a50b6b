// The tone stack and guitar amplifier records: the tone stack's gains at 0 Hz and half the rate,
// the pass-through when off, the switches and level, the speaker's response, the 4000-sample
// glides, the engine's state text, and values a message cannot turn into NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/guitar/amplifier.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"

namespace {

// Drives the tone stack and amplifier records with constants, sines and an alternating signal, and
// compares the output with gains worked out from their settings. The tests go through play(),
// which feeds input 1 in blocks and returns output 1. A record keeps its state between calls, so a
// first call can settle it and a second can show the effect of a message sent in between.
constexpr int kRate = 44100;
using Creator = ModuleRecord* (*)(const char*);

// Starts with the same rate as kRate; change both together, since sine() and the expected gains
// rely on it.
const char* kCreation = "44100 1024 amp";

// The tracks are cleared first, so the result holds this call's frames alone. x gets a frame
// number that restarts at 0 with each call, so a sine begins again at phase zero.
std::vector<float> play(RecordRig& rig, int frames, const std::function<float(int)>& x) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = x(offset + i);
  });
  return rig.track(1);
}

std::function<float(int)> sine(double hz) {
  return [=](int n) { return static_cast<float>(0.5 * std::sin(kTwoPi * hz * n / kRate)); };
}

// Steady gain of a sine through the record, after it settles.
double gain_at(RecordRig& rig, double hz) {
  const std::vector<float> out = play(rig, 22050, sine(hz));
  // Skips the first quarter second as settling time, then divides by the RMS of a sine of
  // amplitude 0.5, about 0.354.
  return rms(out, 11025, 22050) / (0.5 / std::sqrt(2.0));
}

TEST(ToneStack, GainsAtZeroAndHalfTheRate) {
  RecordRig rig(create_tone_stack(kCreation));
  const std::vector<float> dc = play(rig, 44100, [](int) { return 1.0f; });
  // Comes to 8 * (0.1798 + 0.03), about 1.679, read from the last sample after a full second of
  // settling.
  EXPECT_NEAR(dc.back(), 8 * (113 / (kTwoPi * 100) + 0.03), 2e-3);
  // Alternating 1 and -1 is a signal at half the rate. The sign of the last sample depends on its
  // position, hence the fabs below, and the expected gain is 8 * 0.159 = 1.272.
  const std::vector<float> top = play(rig, 44100, [](int n) { return n % 2 ? -1.0f : 1.0f; });
  EXPECT_NEAR(std::fabs(top.back()), 8 * ((0.18 - 0.051) + 0.03), 2e-3);
}

TEST(ToneStack, BothRecordsPassTheInputWhenOff) {
  for (Creator create : {create_tone_stack, create_gtr_amp}) {
    RecordRig rig(create(kCreation));
    rig.setInt(kOnOffParameterId, 0);
    const std::vector<float> out = play(rig, 1000, sine(300));
    for (int n = 0; n < 1000; ++n) ASSERT_EQ(out[n], sine(300)(n)) << n;
  }
}

TEST(GtrAmp, WithoutToneAndSpeakerItIsTheLevelAlone) {
  RecordRig rig(create_gtr_amp(kCreation));
  ASSERT_EQ(rig.loadState("tone_on_off 0 spkr_on_off 0 amp_amp_dB -10 }\n"), 0);
  const std::vector<float> out = play(rig, 1000, sine(300));
  // -10 dB is 10^(-10/20) = 0.31622776. The check starts at sample 0, so a level loaded as state
  // must apply at once, without the glide that a message causes.
  for (int n = 0; n < 1000; ++n) ASSERT_NEAR(out[n], 0.31622776f * sine(300)(n), 1e-7f) << n;
}

TEST(GtrAmp, TheSpeakerPassesTheMiddleAndCutsBothEnds) {
  RecordRig rig(create_gtr_amp(kCreation));
  ASSERT_EQ(rig.loadState("tone_on_off 0 }\n"), 0);
  EXPECT_LT(gain_at(rig, 25), 0.3);
  // A gain of 1 here also needs the default output level to be 0 dB, as the text loaded above does
  // not set it.
  EXPECT_NEAR(gain_at(rig, 1000), 1, 0.05);
  EXPECT_NEAR(gain_at(rig, 6000), 1, 0.1);  // Q 1 at its corner
  EXPECT_LT(gain_at(rig, 18000), 0.25);
}

// The switch takes effect at the next control step, at most ten samples on, without a ramp.
TEST(GtrAmp, SwitchingTheToneOffJumpsAtTheControlStep) {
  RecordRig rig(create_gtr_amp(kCreation));
  ASSERT_EQ(rig.loadState("spkr_on_off 0 }\n"), 0);
  // Runs the tone stack first, so the switch happens with its filters in motion.
  play(rig, 1000, sine(300));
  rig.setInt(kAmpToneOnOffId, 0);
  const std::vector<float> out = play(rig, 256, sine(300));
  for (int n = 10; n < 256; ++n) ASSERT_EQ(out[n], sine(300)(n)) << n;
}

TEST(GtrAmp, ALevelSetDuringPlayGlidesOver4000Samples) {
  RecordRig rig(create_gtr_amp(kCreation));
  ASSERT_EQ(rig.loadState("tone_on_off 0 spkr_on_off 0 }\n"), 0);
  // With a constant input of 1 the output samples are the gain itself.
  play(rig, 256, [](int) { return 1.0f; });
  rig.setPhysical(kAmpOutputLevelId, -10);
  const std::vector<float> out = play(rig, 5000, [](int) { return 1.0f; });
  EXPECT_GT(out[100], 0.9f);
  // A straight line from 1 to 0.316 would be at 0.658 halfway and an even glide in dB at 0.562;
  // the bounds admit both.
  EXPECT_GT(out[2000], 0.4f);
  EXPECT_LT(out[2000], 0.8f);
  EXPECT_NEAR(out[4500], 0.31622776f, 1e-6f);
}

TEST(GtrAmp, StateTextRoundTripsAndGetThenSetChangesNothing) {
  for (Creator create : {create_tone_stack, create_gtr_amp}) {
    RecordRig rig(create(kCreation));
    rig.setInt(kAmpIntegratorFrequencyId, 40);
    rig.setInt(kAmpHighpassGainId, 90);
    rig.setInt(kAmpDryGainId, 10);
    const std::string text = rig.saveState();
    // The amplifier saves ten lines and the tone stack four, so a setting added to either changes
    // the count.
    EXPECT_EQ(lines_of(text).size(), create == create_gtr_amp ? 10u : 4u);
    RecordRig copy(create(kCreation));
    ASSERT_EQ(copy.loadState(text + "}\n"), 0);
    EXPECT_EQ(copy.saveState(), text);
    rig.echoEveryParameter();
    EXPECT_EQ(rig.saveState(), text);
  }
}

TEST(GtrAmp, NoMessageValueReachesTheSoundAsNaN) {
  RecordRig rig(create_gtr_amp(kCreation));
  // NaN is sent last to each id, after the extremes, so it meets a setting that has already been
  // pushed to its limits.
  for (int id :
       {kAmpIntegratorFrequencyId, kAmpHighpassGainId, kAmpDryGainId, kAmpSpeakerLowFrequencyId,
        kAmpSpeakerHighFrequencyId, kAmpSpeakerHighQId, kAmpOutputLevelId})
    for (float v : {0.0f, -1e30f, 1e30f, std::nanf("")}) rig.setPhysical(id, v);
  const std::vector<float> out = play(rig, 8000, sine(300));
  EXPECT_TRUE(all_finite(out));
  // A second of silence after the sine lets the filters decay, which is when denormals would
  // appear.
  EXPECT_EQ(count_denormals(play(rig, 44100, [](int) { return 0.0f; })), 0);
}

}  // namespace
