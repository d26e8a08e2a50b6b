// The band filter measured by sine levels: its pass band and corners, the corner limits, the
// fixed coefficients above 0.9 pi, glides by message, jumps by state, and the switch's fade.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/constants.h"
#include "modules/classes/band_filter.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/signal.h"

namespace {

// Gain in dB of a sine through the filter, measured after it settles.
double gain_db(RecordRig& rig, double frequency, int rate = 44100) {
  const int frames = rate;
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = static_cast<float>(std::sin(kTwoPi * frequency * (offset + i) / rate));
    }
  });
  return 20 * std::log10(rms(rig.track(1), frames / 2, frames) * std::sqrt(2.0));
}

TEST(OmbrelFilter, DefaultBandPassesAThousandHertz) {
  auto rig = class_rig("ombrel_filter");
  EXPECT_GT(gain_db(*rig, 1000), -2.5);  // both sections lose a little at the middle
  EXPECT_LT(gain_db(*rig, 100), -30);
  EXPECT_LT(gain_db(*rig, 10000), -30);
  // The corners, 707 and 1414 Hz, are about -3 dB of each section, with the other's loss.
  EXPECT_NEAR(gain_db(*rig, 707), -4, 1.5);
  EXPECT_NEAR(gain_db(*rig, 1414), -4, 1.5);
}

TEST(OmbrelFilter, CornersAreHeldToFiftyAndEighteenThousandHertz) {
  auto rig = class_rig("ombrel_filter");
  rig->loadState(" bandwidth 9\n}\n");
  EXPECT_GT(gain_db(*rig, 1000), -0.5);
  EXPECT_NEAR(gain_db(*rig, 50), -3, 1);
  EXPECT_NEAR(gain_db(*rig, 18000), -3, 1);
  // At 32000 Hz the upper corner is beyond 0.9 pi: the fixed coefficients stand there.
  auto low_rate = class_rig("ombrel_filter", 32000);
  low_rate->loadState(" bandwidth 9\n}\n");
  const double near_top = gain_db(*low_rate, 14000, 32000);
  EXPECT_TRUE(std::isfinite(near_top));
  EXPECT_GT(near_top, -3);
}

std::vector<float> impulse_response(RecordRig& rig) {
  rig.clearTracks();
  rig.render(64, 64, [&](int, int n) {
    for (int i = 0; i < n; ++i) rig.input(1)[i] = i == 0 ? 1.0f : 0.0f;
  });
  return rig.track(1);
}

TEST(OmbrelFilter, MessageGlidesTheCoefficientsAStateLoadJumps) {
  auto glided = class_rig("ombrel_filter");
  auto loaded = class_rig("ombrel_filter");
  render_held(*glided, 1024, {0.5f});
  render_held(*loaded, 1024, {0.5f});
  glided->setPhysical(OmbrelFilter::MidFreq, 4000);
  loaded->loadState(" mid_freq 4000\n}\n");
  // The load cleared the filter state: it answers as a filter that never ran.
  auto fresh = class_rig("ombrel_filter");
  fresh->loadState(" mid_freq 4000\n}\n");
  const std::vector<float> expected = impulse_response(*fresh);
  EXPECT_EQ(impulse_response(*loaded), expected);
  EXPECT_NE(impulse_response(*glided), expected);
  // After the 30-sample glide: 4 kHz passes, 1 kHz is damped.
  EXPECT_GT(gain_db(*glided, 4000), -2.5);
  EXPECT_LT(gain_db(*glided, 1000), -9);
}

TEST(OmbrelFilter, SwitchingOffFadesToAnExactCopy) {
  auto rig = class_rig("ombrel_filter");
  std::vector<float> noise(2000);
  uint32_t seed = 7;
  for (float& x : noise) x = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 8388608.0f - 1;
  auto play = [&]() {
    rig->clearTracks();
    rig->render(2000, 500, [&](int offset, int n) {
      for (int i = 0; i < n; ++i) rig->input(1)[i] = noise[offset + i];
    });
    return rig->track(1);
  };
  play();
  rig->setInt(OmbrelFilter::OnOff, 0);
  auto out = play();
  EXPECT_NE(out[100], noise[100]);
  for (int i = 441; i < 2000; ++i) ASSERT_EQ(out[i], noise[i]) << i;
  out = play();
  EXPECT_EQ(out, noise);
  rig->setInt(OmbrelFilter::OnOff, 1);
  out = play();
  EXPECT_EQ(out[0], noise[0]);
  EXPECT_NE(out[1000], noise[1000]);
  // A loaded state switches at once.
  rig->loadState(" on_off 0\n}\n");
  EXPECT_EQ(play(), noise);
}

TEST(OmbrelFilter, StateRoundTrips) {
  expect_state_round_trip({"ombrel_filter", OmbrelFilter::Bandwidth, 2.5f, " bandwidth 2.5\n"});
  expect_state_round_trip({"ombrel_filter", OmbrelFilter::MidFreq, 440, " mid_freq 440\n"});
}

}  // namespace
