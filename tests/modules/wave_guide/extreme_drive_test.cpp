// The flute blown by squares of the highest pitch a rate can carry (a period of six frames,
// +-1) on its gate, pressure and pitch together. At 96 kHz and above the blowing drives it over
// into its second register, about 1070 Hz, within the first two seconds; the tone it settles on
// holds its level, and dies away once the blowing stops: a model that speaks louder, not one
// that grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/wave_guide/flute_resonator.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

class FluteSquares : public ::testing::TestWithParam<int> {};

// Three seconds of squares, then one second of nothing.
std::vector<float> blown_by_squares(RecordRig& rig, int rate) {
  std::vector<float> out;
  for (int start = 0; start < 4 * rate; start += 64) {
    for (int k = 1; k <= 3; ++k)
      for (int i = 0; i < 64; ++i)
        rig.input(k)[i] = start < 3 * rate ? stress_square(start + i, 6) : 0.0f;
    rig.process(64);
    out.insert(out.end(), rig.output(1), rig.output(1) + 64);
  }
  return out;
}

double peak_between(const std::vector<float>& sound, int rate, double from, double to) {
  return peak_level(excerpt(sound, rate, from, to));
}

TEST_P(FluteSquares, SettlesOnABoundedToneAndDiesAfter) {
  const int rate = GetParam();
  RecordRig rig(create_flute_resonator((std::to_string(rate) + " 1024 flute").c_str()));
  ASSERT_NE(rig.record(), nullptr);
  const std::vector<float> sound = blown_by_squares(rig, rate);
  ASSERT_TRUE(all_finite(sound));
  const double settled = peak_between(sound, rate, 2, 2.5);
  EXPECT_LT(peak_level(sound), 10);
  EXPECT_NEAR(peak_between(sound, rate, 2.5, 3), settled, 0.01 * settled);
  EXPECT_LT(peak_between(sound, rate, 3.5, 4), 1e-2);
}

INSTANTIATE_TEST_SUITE_P(Rates, FluteSquares, ::testing::Values(96000, 192000));

}  // namespace
