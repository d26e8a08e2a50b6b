// The compressors and the limiter: the static curve with hard and soft knees, RMS and peak
// detection, linked stereo detection, the on/off crossfade, glides and loads, meters and LEDs,
// the limiter's look-ahead and clip lamp, state and wild settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/dynamics/compressor_limiter.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/signal.h"

namespace {

// Plays held levels, sines and bursts through the dynamics modules and compares the settled output
// with gains worked out by hand. Input 1, and input 2 in stereo, carries the signal, while the
// compressors' later inputs carry the control that sets the gain. A test builds a module, usually
// loads a state to have its settings at once, then plays. Successive plays on one rig continue
// from the levels the module has reached, so their order matters.
ModuleRecord* mono() { return create_zub_compressor("44100 1024 c"); }
ModuleRecord* stereo() { return create_zub_st_compressor("44100 1024 c"); }
ModuleRecord* limiter() { return create_zub_limiter("44100 1024 l"); }

// Every input at signal(n); the tracks of every output.
void play(RecordRig& rig, int frames, const std::function<float(int, int)>& signal) {
  // Only the recorded tracks are cleared. Frame numbers, both in the tracks and as passed to the
  // signal, start again at 0 while the module runs on.
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = signal(k, offset + i);
  });
}

// Settings taken at once, as after a state load.
void settle_settings(RecordRig& rig, const std::string& state) {
  // Supplies the closing brace, so callers pass the bare settings. A failed ASSERT here leaves
  // only this helper, and the calling test goes on.
  ASSERT_EQ(rig.loadState(state + " }"), 0);
}

// The default ratio is 1, so even a control well above the threshold must leave the gain at 1.
TEST(ZubCompressor, DefaultsPassTheSignal) {
  for (auto create : {mono, stereo}) {
    RecordRig rig(create());
    play(rig, 4096, [](int, int n) { return 0.8f * std::sin(0.01f * n); });
    for (int n = 0; n < 4096; n += 7) EXPECT_NEAR(rig.track(1)[n], 0.8f * std::sin(0.01f * n), 1e-6f);
  }
}

// A control of 0.1 sits at the default threshold, so 0.5 is 5 times over it. Ratio 4 gives the
// exponent 1/4 - 1 = -0.75 and a gain of 5^-0.75, about 0.299. The soft knee already reduces at
// the threshold itself, where the hard one gives 1, and the two agree again at 0.2.
TEST(ZubCompressor, HeldLevelsFollowTheKnee) {
  const struct {
    float control;
    int soft;
    double gain;
  } rows[] = {{0.5f, 0, std::pow(5.0, -0.75)},       {0.2f, 1, std::pow(2.0, -0.75)},
              {0.2f, 0, std::pow(2.0, -0.75)},       {0.1f, 1, std::pow(1.2, -0.75)},
              {0.1f, 0, 1},                          {0.015f, 1, 1}};
  for (const auto& r : rows) {
    RecordRig rig(mono());
    settle_settings(rig, " ratio 4 soft_knee_on " + std::to_string(r.soft));
    // The signal is held at 0.5 whatever the control does, so the last sample is half the settled
    // gain.
    play(rig, 20000, [&](int k, int) { return k == 1 ? 0.5f : r.control; });
    EXPECT_NEAR(rig.track(1).back(), 0.5 * r.gain, 2e-3 * r.gain) << r.control << ' ' << r.soft;
  }
}

TEST(ZubCompressor, RmsDetectionReadsASineLowerThanPeakDetection) {
  double levels[2];
  for (int rms = 0; rms < 2; ++rms) {
    RecordRig rig(mono());
    settle_settings(rig, " ratio 4 rms_on " + std::to_string(rms));
    play(rig, 30000, [](int k, int n) { return k == 1 ? 0.5f : 0.5f * std::sin(kTwoPiF * 1000 * n / 44100); });
    levels[rms] = rms_windows(rig.track(1), 5000).back();
  }
  // The sine's RMS is 0.5 / sqrt(2), or 3.54 times the threshold, which gives about 0.194. Peak
  // detection reads the same sine higher, so it reduces more and its output must be lower.
  EXPECT_NEAR(levels[1], 0.5 * std::pow(5 / std::sqrt(2.0), -0.75), 0.01);
  EXPECT_LT(levels[0], levels[1] * 0.9);
}

TEST(ZubStCompressor, LinkedDetectionTakesTheLouderControlAndTiesTheRight) {
  RecordRig rig(stereo());
  settle_settings(rig, " ratio 4");
  // Inputs 3 and 4 are the controls. Averaging 0.5 and 0 would give 2.5 times the threshold, but
  // the expected gain needs the full 5.
  play(rig, 20000, [](int k, int) { return k <= 2 ? 0.5f : (k == 3 ? 0.5f : 0.0f); });
  EXPECT_NEAR(rig.track(1).back(), 0.5 * std::pow(5.0, -0.75), 1e-3);
  EXPECT_EQ(rig.track(1).back(), rig.track(2).back());
  // Controls of opposite sign would cancel if they were summed; the detector must take their
  // magnitude, 0.2.
  play(rig, 20000, [](int k, int) { return k <= 2 ? 0.5f : (k == 3 ? -0.2f : 0.2f); });
  EXPECT_NEAR(rig.track(2).back(), 0.5 * std::pow(2.0, -0.75), 1e-3);
}

TEST(ZubStCompressor, SwitchingOffCrossfadesThenCopiesAndReportsSilenceOnce) {
  RecordRig rig(stereo());
  RecordingWriter w;
  rig.observe(&w);
  settle_settings(rig, " ratio 4");
  auto signal = [](int k, int n) { return k <= 2 ? 0.5f * std::sin(0.02f * n + k) : 0.5f; };
  play(rig, 8000, signal);
  rig.setInt(kOnOffParameterId, 0);
  play(rig, 6000, signal);
  const std::vector<float> fade = rig.track(1);
  // The compressed sine has an RMS near 0.11 and the plain one near 0.35, so 0.2 tells them apart:
  // still compressed just after the switch, clearly louder midway through the fade.
  EXPECT_LT(rms(fade, 0, 100), 0.2);
  EXPECT_GT(rms(fade, 1900, 2100), 0.2);
  // No tolerance: once the fade is over, the output must equal the input bit for bit.
  for (int n = 4100; n < 6000; ++n) EXPECT_EQ(fade[n], signal(1, n)) << n;
  int silence = 0;
  // Counts over both plays, so a floor value sent again while the module stays off would fail.
  for (const auto& r : w.reports) silence += r.kind == 2 && r.number == kDynSilenceDb ? 1 : 0;
  EXPECT_EQ(silence, 2);  // the input and output levels
}

TEST(ZubCompressor, MessagesGlideOverFourThousandFramesAndLoadsJump) {
  RecordRig rig(mono());
  settle_settings(rig, " ratio 4");
  play(rig, 20000, [](int k, int) { return k == 1 ? 0.5f : 0.5f; });
  const float compressed = rig.track(1).back();
  rig.setPhysical(kDynRatioId, 1);
  play(rig, 6000, [](int k, int) { return k == 1 ? 0.5f : 0.5f; });
  // Ratio 1 means a gain of 1, so the output climbs from about 0.15 to 0.5: hardly moved at frame
  // 20, on its way at 2000, arrived by 5999.
  EXPECT_NEAR(rig.track(1)[20], compressed, 0.01f);
  EXPECT_GT(rig.track(1)[2000], compressed + 0.02f);
  EXPECT_LT(rig.track(1)[2000], 0.45f);
  EXPECT_NEAR(rig.track(1)[5999], 0.5f, 1e-4f);
  settle_settings(rig, " ratio 4");
  // Shorter than the glide of 4000 frames, so the compressed level is reached in time only if the
  // load jumped.
  play(rig, 3000, [](int k, int) { return k == 1 ? 0.5f : 0.5f; });
  EXPECT_NEAR(rig.track(1)[2999], compressed, 2e-3f);
}

TEST(ZubCompressor, MetersSendLedIndicesAndDecibelsEveryPeriod) {
  RecordRig rig(mono());
  RecordingWriter w;
  rig.observe(&w);
  play(rig, 2001 * 3 + 10, [](int k, int) { return k == 1 ? 0.1f : 0.1f; });
  EXPECT_EQ(w.lastInt(kDynInputLeds), 7);  // a control of 0.1 is 0 dB on the detector's scale
  EXPECT_EQ(w.lastInt(kDynOutputLeds), 7);
  RecordRig silent(mono());
  RecordingWriter quiet;
  silent.observe(&quiet);
  play(silent, 2001 * 4, [](int, int) { return 0.0f; });
  int floors = 0;
  for (const auto& r : quiet.reports) {
    // Silence has no finite level in decibels, so the meter must send its floor value instead of
    // minus infinity.
    EXPECT_TRUE(std::isfinite(r.number));
    floors += r.kind == 2 && r.number == kDynSilenceDb ? 1 : 0;
  }
  // One floor for the input and one for the output, though the silence lasts four meter periods.
  EXPECT_EQ(floors, 2);
  EXPECT_EQ(quiet.lastInt(kDynInputLeds, 0), 0);
}

TEST(ZubLimiter, LooksOneFrameAheadAndNeverExceedsFullScale) {
  RecordRig rig(limiter());
  RecordingWriter w;
  rig.observe(&w);
  // The smoother starts low and takes its release time to stand at 1.
  const int step = 100000;
  play(rig, step + 2001 * 2, [](int, int n) { return n < step ? 0.0f : 1.0f; });
  const std::vector<float>& y = rig.track(1);
  // The input is already 1 here; the output follows one frame later, with the gain lowered before
  // the first loud sample leaves.
  EXPECT_EQ(y[step], 0.0f);
  EXPECT_GT(y[step + 1], 0.5f);
  EXPECT_LT(y[step + 1], 1.0f);
  EXPECT_LE(peak_level(y), 1.0);
  EXPECT_LT(y.back(), 0.75f);  // 1.4 over full scale: limited towards 1/1.4
  EXPECT_EQ(w.lastInt(kLimiterReductionLed), 1);
  EXPECT_EQ(w.lastInt(kLimiterClipLed, 0), 0);
  // The steady 1.0 lit the reduction lamp alone. These bursts of five frames at 20 must light the
  // clip lamp, with the output still within full scale.
  play(rig, 2001 * 2, [](int, int n) { return n % 500 < 5 ? 20.0f : 0.0f; });
  EXPECT_LE(peak_level(rig.track(1)), 1.0);
  EXPECT_EQ(w.lastInt(kLimiterClipLed), 1);
}

TEST(ZubCompressor, StateRoundTripsAndWildSettingsStayFinite) {
  for (auto create : {mono, stereo}) {
    RecordRig rig(create());
    const std::string text = expect_parameters_round_trip(rig, create());
    // Position 0 means the text must begin with these defaults, not merely contain them.
    EXPECT_EQ(text.find("   side_chain_gain 0\n   threshold 0\n   ratio 1\n   attack 1\n"), 0u);
    for (float v : {0.0f, -1e30f, 1e30f}) {
      RecordRig wild(create());
      for (int id : {kDynSideChainGainId, kDynThresholdId, kDynRatioId, kDynAttackId, kDynReleaseId,
                     kDynOutputGainId})
        wild.setPhysical(id, v);
      wild.setInt(kDynRmsOnId, 1);
      // The silent half of each 2000 frames lets the levels decay towards zero, where denormals
      // would appear.
      play(wild, 10000, [](int, int n) { return n % 2000 < 1000 ? 1e3f : 0.0f; });
      EXPECT_TRUE(all_finite(wild.track(1))) << v;
      EXPECT_EQ(count_denormals(wild.track(1)), 0) << v;
    }
  }
}

}  // namespace
