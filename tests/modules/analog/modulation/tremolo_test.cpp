// The tremolo measured from rendered signals: the LFO's rate and the depth, mono and stereo, the
// wave blend, the faded on/off, the one level law of the wave-mix mode, the indicator, older
// and own states, the multi-effect's settings, the limits and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/modulation/tremolo.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Renders a constant level on every audio input (1 in mode 1, 3 and 4 otherwise).
void render_level(RecordRig& rig, int frames, float level = 1.0f, float right = -1) {
  const int version = module_get_version(rig.record());
  rig.render(frames, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      for (int k = 1; k <= rig.record()->input_count; ++k) rig.input(k)[i] = 0;
      rig.input(version == 1 ? 1 : 3)[i] = level;
      if (version == 3) rig.input(4)[i] = right < 0 ? level : right;
    }
  });
}

std::vector<int> maxima(const std::vector<float>& y, int from) {
  std::vector<int> at;
  for (size_t n = from + 1; n + 1 < y.size(); ++n)
    if (y[n] > y[n - 1] && y[n] >= y[n + 1]) at.push_back(static_cast<int>(n));
  return at;
}

TEST(Tremolo, TheLfoRunsAtItsSpeedAndSwingsByTheDepth) {
  RecordRig rig(create_tremolo("44100 1024 t"));
  rig.setInt(kTremoloDepthId, 64);  // 0.5
  render_level(rig, 3 * 44100);
  const std::vector<float>& y = rig.track(1);
  const std::vector<int> peaks = maxima(y, 0);
  ASSERT_GE(peaks.size(), 5u);
  EXPECT_NEAR(peaks[4] - peaks[3], 22050, 2);  // speed 120: 2 Hz
  const std::vector<float> settled(y.begin() + 8820, y.end());  // after the 0.1 s depth glide
  EXPECT_NEAR(peak_level(settled), 1.5, 1e-3);
  EXPECT_NEAR(*std::min_element(settled.begin(), settled.end()), 0.5, 1e-3);
  EXPECT_EQ(y, rig.track(2));  // mono: both the same
}

TEST(Tremolo, StereoOpposesTheChannelsAndDepthZeroPasses) {
  RecordRig stereo(create_tremolo("44100 1024 t"));
  stereo.setInt(kTremoloMonoStereoId, 1);
  render_level(stereo, 30000, 0.5f);
  for (int n = 0; n < 30000; n += 97) EXPECT_NEAR(stereo.track(1)[n] + stereo.track(2)[n], 1.0f, 1e-6);
  for (const auto make : {create_tremolo, create_saffrel_tremolo, create_tremolo_with_wave_mix}) {
    RecordRig dry(make("44100 1024 t"));
    ASSERT_EQ(dry.loadState("depth 0 }"), 0);
    render_level(dry, 5000, 0.25f);
    EXPECT_EQ(dry.track(1), std::vector<float>(5000, 0.25f));
    EXPECT_EQ(dry.track(2), std::vector<float>(5000, 0.25f));
  }
}

TEST(Tremolo, SwitchingOffFadesThenCopiesAndOnStartsFromNoGain) {
  RecordRig rig(create_tremolo("44100 1024 t"));
  rig.setInt(kOnOffParameterId, 0);
  render_level(rig, 8000, 0.5f);
  EXPECT_NE(rig.track(1)[100], 0.5f);
  EXPECT_EQ(rig.track(1)[4500], 0.5f);  // after 0.1 s a copy
  rig.setInt(kOnOffParameterId, 1);
  rig.clearTracks();
  render_level(rig, 8000, 0.5f);
  EXPECT_NEAR(rig.track(1)[0], 0.5f, 0.01f);  // from gain 0 up to the depth over 0.1 s
  EXPECT_GT(std::fabs(rig.track(1)[7000] - 0.5f), 0.01f);
}

TEST(Tremolo, TheWaveMixModeKeepsOneLevelLawThroughAGainRamp) {
  RecordRig rig(create_tremolo_with_wave_mix("44100 1024 t"));
  ASSERT_EQ(rig.loadState("depth 1 wave_mix 0 speed 9 }"), 0);
  render_level(rig, 1000);
  rig.setInt(kTremoloDepthId, 30);
  render_level(rig, 10000);
  // A slow triangle and a 0.1 s gain ramp: no step anywhere, in particular where the ramp ends.
  const std::vector<float>& y = rig.track(1);
  double largest = 0;
  for (size_t n = 1; n < y.size(); ++n) largest = std::max(largest, std::fabs(double(y[n]) - y[n - 1]));
  EXPECT_LT(largest, 2e-3);
  // Before the ramp: M = 2^-0.5 at gain 1, on the triangle rising from 0 at 0.15 Hz.
  EXPECT_NEAR(y[1000], std::exp2(-0.5) * (1 + 4 * 1000 * 0.15 / 44100), 1e-3);
}

TEST(Tremolo, TheSquareBlendAndAnUnconnectedRightInput) {
  RecordRig rig(create_tremolo_with_wave_mix("44100 1024 t"));
  ASSERT_EQ(rig.loadState("depth 1 wave_mix 1 }"), 0);
  render_level(rig, 44100, 1.0f, 0.5f);
  // The square starts at 0, ramps to -1 over 53 ms from phase 0.5 and to +1 from the next cycle;
  // the level law M = 2^-0.5 at depth 1.
  const double m = std::exp2(-0.5);
  const std::vector<float>& y = rig.track(1);
  EXPECT_NEAR(y[8000], m, 1e-3);       // phase 0.36: still 0
  EXPECT_NEAR(y[14000], 0, 1e-3);      // after the edge to -1
  EXPECT_NEAR(y[25500], 2 * m, 1e-3);  // after the edge to +1
  EXPECT_NEAR(y[11025 + 1168], m / 2, 0.01);  // half way down the edge
  // Input 4 is not wired: the right channel takes input 3 as well.
  EXPECT_EQ(rig.track(2), y);
}

TEST(Tremolo, TheIndicatorPostsThePositionInStepsOfFour) {
  RecordRig rig(create_tremolo("44100 1024 t"));
  RecordingWriter writer;
  rig.observe(&writer);
  render_level(rig, 44100);
  ASSERT_FALSE(writer.reports.empty());
  int lowest = 99, highest = -1;
  for (const auto& r : writer.reports) {
    EXPECT_EQ(r.parameterId, kTremoloIndicatorIndex);
    EXPECT_EQ(static_cast<int>(r.number) % 4, 0);
    lowest = std::min(lowest, static_cast<int>(r.number));
    highest = std::max(highest, static_cast<int>(r.number));
  }
  EXPECT_GE(lowest, 0);
  EXPECT_LE(highest, 32);
  EXPECT_GE(highest, 24);
}

TEST(Tremolo, OlderStatesConvertTheirFrequencyAndOwnStatesKeepTheirSpeed) {
  RecordRig old(create_tremolo("44100 1024 t"));
  ASSERT_EQ(old.loadState("frequency 2 }"), 0);
  EXPECT_NE(old.saveState().find(" speed 120\n"), std::string::npos);
  EXPECT_NE(old.saveState().find(" sync_index 0\n"), std::string::npos);
  RecordRig own(create_tremolo("44100 1024 t"));
  own.setInt(kTremoloSpeedId, 100);
  own.setInt(kTremoloSyncIndexId, 5);
  const std::string text = own.saveState();
  ASSERT_NE(text.find(" frequency 1\n"), std::string::npos);  // mode 1 saves it after speed
  RecordRig reloaded(create_tremolo("44100 1024 t"));
  ASSERT_EQ(reloaded.loadState(text + "}"), 0);
  EXPECT_EQ(reloaded.saveState(), text);
  expect_parameters_round_trip(own, create_tremolo("44100 1024 t"));
}

TEST(Tremolo, TheMultiEffectSettingsLoadAsListed) {
  for (const int stereo : {0, 1}) {
    RecordRig rig(create_tremolo_with_wave_mix("44100 1024 fx"));
    ASSERT_EQ(rig.loadState(" on_off 1\n speed 240\n depth 0.5\n wave_mix 0.5\n mono_stereo " +
                            std::to_string(stereo) + "\n}"), 0);
    EXPECT_EQ(rig.saveState(), "   on_off 1\n   sync_index 0\n   speed 240\n   depth 0.5\n"
                               "   mono_stereo " + std::to_string(stereo) + "\n   wave_mix 0.5\n");
    render_level(rig, 44100);
    EXPECT_NEAR(maxima(rig.track(1), 0).size(), 4, 1);  // 4 Hz
  }
}

TEST(Tremolo, OutsideSettingsStayFinite) {
  for (const auto make : {create_tremolo, create_saffrel_tremolo, create_tremolo_with_wave_mix}) {
    RecordRig rig(make("44100 1024 t"));
    const int ids[] = {kTremoloDepthId,     kTremoloWaveTypeId,  kTremoloWaveMixId,
                       kTremoloMonoStereoId, kTremoloSpeedId,     kTremoloSyncIndexId,
                       kTremoloFrequencyId,  kOnOffParameterId};
    for (const int id : ids) rig.setPhysical(id, 1e30f);
    rig.loadState("depth 1e30 speed -5 frequency 1e30 wave_mix nan }");
    render_level(rig, 20000, 1e30f);
    EXPECT_TRUE(all_finite(rig.track(1)));
    EXPECT_TRUE(all_finite(rig.track(2)));
  }
}

}  // namespace

namespace {

TEST(Tremolo, ADivisionLocksTheLfoToTheSyncInput) {
  // The sync tremolo on a clock of 240 edges per beat at 120 BPM: division "1" is a beat.
  RecordRig rig(create_saffrel_tremolo("44100 1024 t"));
  rig.setInt(kTremoloSyncIndexId, 14);
  rig.setInt(kTremoloSpeedId, 127);  // the free speed no longer counts
  rig.render(4 * 44100, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = std::fmod(static_cast<double>(offset + i), 91.875) < 45.9375 ? 1.0f : 0.0f;
      rig.input(3)[i] = 1.0f;
    }
  });
  const std::vector<int> peaks = maxima(rig.track(1), 22050);
  ASSERT_GE(peaks.size(), 3u);
  EXPECT_NEAR(peaks[2] - peaks[1], 22050, 50);
}

}  // namespace
