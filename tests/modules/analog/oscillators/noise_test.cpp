// The noise sources: range, mean, level and whiteness of `noise`; `vn_noise` silent while off,
// white at its default cutoff, low-passed (level and correlation) after its cutoff glide, its
// load-state shortcut and its state text.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/oscillators/noise.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace noise_test {
namespace {

constexpr int kFrames = 1 << 16;

std::vector<float> noise_render(RecordRig& rig, int frames = kFrames, int block = 256) {
  rig.clearTracks();
  rig.render(frames, block, [](int, int) {});
  return rig.track(1);
}

double mean(const std::vector<float>& x) {
  double sum = 0;
  for (float v : x) sum += v;
  return sum / static_cast<double>(x.size());
}

// Correlation of neighbouring samples: about 0 for white noise, near 1 for low-passed noise.
double lag_one_correlation(const std::vector<float>& x) {
  const double m = mean(x);
  double num = 0, den = 0;
  for (size_t i = 0; i + 1 < x.size(); ++i) {
    num += (x[i] - m) * (x[i + 1] - m);
    den += (x[i] - m) * (x[i] - m);
  }
  return num / den;
}

TEST(Noise, IsUniformWhiteNoiseWithinNineTenths) {
  RecordRig rig(create_noise("44100 1024 n"));
  const std::vector<float> x = noise_render(rig);
  EXPECT_LE(peak_level(x), 0.9 + 1e-6);
  EXPECT_GT(peak_level(x), 0.89);
  EXPECT_NEAR(mean(x), 0.0, 0.01);
  EXPECT_NEAR(rms(x, 0, kFrames), 0.9 / std::sqrt(3.0), 0.01);  // uniform on +-0.9
  EXPECT_NEAR(lag_one_correlation(x), 0.0, 0.02);
  rig.record()->tick(rig.record());
  EXPECT_LE(std::fabs(rig.output(1)[0]), 0.9f);
}

TEST(Noise, TwoSourcesDrawInterleavedValuesAndKeepNoState) {
  RecordRig a(create_noise("44100 1024 a"));
  RecordRig b(create_noise("44100 1024 b"));
  a.process(64);
  b.process(64);
  EXPECT_FALSE(std::equal(a.output(1), a.output(1) + 64, b.output(1)));
  EXPECT_EQ(a.saveState(), "");
  EXPECT_EQ(a.loadState(" something 3 }"), 0);
  EXPECT_EQ(a.setInt(1, 5), 0);  // it has no parameters
  int result = 0;
  a.get(1, &result);
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(a.record()->type_key, "noise");
}

class VnNoise : public ::testing::Test {
protected:
  VnNoise() : rig(create_vn_noise("44100 1024 vn")) {}
  RecordRig rig;
};

TEST_F(VnNoise, IsSilentUntilSwitchedOn) {
  const std::vector<float> x = noise_render(rig, 4096);
  EXPECT_EQ(peak_level(x), 0.0);
  rig.setInt(kOnOffParameterId, 1);
  EXPECT_GT(rms(noise_render(rig, 4096), 0, 4096), 0.4);
  rig.setInt(kOnOffParameterId, 0);
  EXPECT_EQ(peak_level(noise_render(rig, 4096)), 0.0);
}

TEST_F(VnNoise, AtItsDefaultCutoffIsThePlainWhiteNoise) {
  rig.setInt(kOnOffParameterId, 1);
  // Named alike, the two records draw the same sequence of their own.
  RecordRig plain(create_noise("44100 1024 vn"));
  const std::vector<float> filtered = noise_render(rig, 4096);
  EXPECT_EQ(filtered, noise_render(plain, 4096));
}

TEST_F(VnNoise, ACutoffMessageGlidesOverFortyUpdatesToALowPass) {
  rig.setInt(kOnOffParameterId, 1);
  noise_render(rig, 1000);
  rig.setFloat(kVnNoiseCutoffId, 0.0f);  // 20 Hz
  // Each update steps the glide; the coefficient stays 1 (white) until the cutoff falls
  // below rate / 2 pi, and lands on the 20 Hz coefficient after the 40th update.
  const std::vector<float> glide = noise_render(rig, 40 * kVnNoiseUpdatePeriod, 1);
  EXPECT_NEAR(lag_one_correlation(std::vector<float>(glide.begin(), glide.begin() + 1000)), 0.0,
              0.1);
  const std::vector<float> settled = noise_render(rig, kFrames);
  const double a = 6.2831855 * 20 / 44100;
  EXPECT_NEAR(rms(settled, 0, kFrames), 0.52 * std::sqrt(a / (2 - a)), 0.01);
  EXPECT_GT(lag_one_correlation(settled), 0.99);
  EXPECT_TRUE(all_finite(settled));
  EXPECT_EQ(count_denormals(settled), 0);
}

TEST_F(VnNoise, ALoadedCutoffActsOnTheNextFrameAndResetClearsTheFilter) {
  rig.setInt(kOnOffParameterId, 1);
  const float last = noise_render(rig, 10, 10).back();  // the countdown now runs
  ASSERT_EQ(rig.loadState(" cutoff 20 }"), 0);
  const float a = kTwoPiF * 20 / 44100;
  // Filtered at once: the output stays near the last one instead of drawing a white sample.
  EXPECT_NEAR(noise_render(rig, 1, 1)[0], last * (1 - a), 0.9f * a + 1e-6f);
  rig.record()->reset(rig.record());
  EXPECT_LE(std::fabs(noise_render(rig, 1, 1)[0]), 0.9f * a + 1e-6f);
}

TEST_F(VnNoise, StateTextRoundTrips) {
  rig.setInt(kOnOffParameterId, 1);
  rig.setFloat(kVnNoiseCutoffId, 77.0f);
  const std::string text = expect_parameters_round_trip(rig, create_vn_noise("44100 1024 vn"));
  EXPECT_NE(text.find(" on_off 1"), std::string::npos);
  EXPECT_NE(text.find(" cutoff "), std::string::npos);
  EXPECT_STREQ(rig.record()->type_key, "vn_noise");
}

}  // namespace

}  // namespace noise_test
