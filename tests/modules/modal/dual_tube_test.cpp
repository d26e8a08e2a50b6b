// The dual resonator's tube: pitch and harmonic content of the closed and open forms, decay time
// from the reflection factor, retuning without a click, and wrap-around of wild delays.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/dual_tube.h"
#include "tests/support/signal.h"

namespace {

// Each test builds a DualTube, feeds it a unit impulse and judges what rings by spectrum, decay
// time or sample values. Output is read before each step, so the first sample shows the state the
// tube was left in, not the impulse.
constexpr double kRate = 44100;
constexpr double kPitch = kMiddleCHzTwoPlaces;

// The tube is not cleared first, so a second call carries on from whatever still rings.
std::vector<float> impulse_response(DualTube& tube, int frames) {
  std::vector<float> out(frames);
  for (int i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(tube.output());
    tube.step(i == 0 ? 1.0 : 0.0);
  }
  return out;
}

std::unique_ptr<DualTube> tuned_tube(bool open, double decay = 1.0, double tone = 1.0) {
  auto tube = std::make_unique<DualTube>();
  tube->recompute(kRate, kPitch, tone, decay, open);
  return tube;
}

TEST(DualTube, OpenTubeSoundsEveryHarmonicClosedTubeOnlyOddOnes) {
  for (bool open : {true, false}) {
    auto tube = tuned_tube(open);
    const std::vector<float> out = impulse_response(*tube, 44100);
    const auto peaks = spectral_peaks(out, kRate, 40, -40);
    // The loop's low-pass adds a little delay, so the tube sits slightly flat of its tuning.
    const SpectralPeak* fundamental = nearest_peak(peaks, kPitch);
    ASSERT_NE(fundamental, nullptr);
    EXPECT_NEAR(cents_between(fundamental->frequency, kPitch), 0, 50);
    for (int h = 2; h <= 4; ++h) {
      const double harmonic = h * fundamental->frequency;
      const SpectralPeak* peak = nearest_peak(peaks, harmonic);
      // The nearest peak may be far off, so distance decides presence: with only odd harmonics,
      // the nearest to h = 2 lies about 700 cents away.
      const bool present = std::fabs(cents_between(peak->frequency, harmonic)) < 15;
      EXPECT_EQ(present, open || h % 2 == 1) << (open ? "open " : "closed ") << h;
    }
  }
}

TEST(DualTube, ReflectionSignFollowsTheEndings) {
  EXPECT_GT(tuned_tube(false)->reflection(), 0);
  EXPECT_LT(tuned_tube(true)->reflection(), 0);
  // Half a period, about 84.3 samples here. A factor of 10^(-6 * a5 / kRate), about 0.974, applied
  // once per full period makes 10^-3, or 60 dB, over the one-second decay.
  const double a5 = kRate / (2 * kPitch);
  EXPECT_NEAR(std::fabs(tuned_tube(true)->reflection()), std::pow(10, -6 * a5 / kRate), 1e-6);
}

TEST(DualTube, DecayTimeFollowsTheDecayParameter) {
  for (double decay : {0.25, 1.0}) {
    auto tube = tuned_tube(true, decay, 1.0);
    const std::vector<float> out = impulse_response(*tube, static_cast<int>(kRate * 2));
    EXPECT_NEAR(decay_time_t60(out, kRate), decay, 0.25 * decay);
  }
}

TEST(DualTube, RetuningToTheSamePitchContinuesSeamlessly) {
  auto plain = tuned_tube(true);
  auto retuned = tuned_tube(true);
  for (int i = 0; i < 3000; ++i) {
    // About nine periods into the ringing, with the arguments tuned_tube used, so any state lost
    // in recompute shows as a mismatch.
    if (i == 1500) retuned->recompute(kRate, kPitch, 1.0, 1.0, true);
    ASSERT_DOUBLE_EQ(plain->output(), retuned->output()) << i;
    plain->step(i == 0);
    retuned->step(i == 0);
  }
}

TEST(DualTube, WildDelaysWrapInsideTheLines) {
  // Half a period runs from 44100 samples at 0.5 Hz through infinity at 0 to far below one sample
  // at 1e9.
  for (double pitch : {0.5, 1e-30, 0.0, 20000.0, 1e9, std::nan("")}) {
    auto tube = std::make_unique<DualTube>();
    tube->recompute(kRate, pitch, 0.0, 1.0, false);
    const std::vector<float> out = impulse_response(*tube, 5000);
    // For a NaN pitch the run only has to complete; its output is not checked.
    if (!std::isnan(pitch)) {
      EXPECT_TRUE(all_finite(out)) << pitch;
    }
  }
}

TEST(DualTube, ClearSilencesARingingTube) {
  auto tube = tuned_tube(true);
  impulse_response(*tube, 1000);
  tube->clear();
  // One frame suffices, as it is read before the new impulse enters.
  const std::vector<float> out = impulse_response(*tube, 1);
  EXPECT_EQ(out[0], 0.0f);
}

}  // namespace
