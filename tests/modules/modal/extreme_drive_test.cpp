// Resonators driven hard at the ends of their parameters: noise on every input (force, gates,
// damper and a pitch moved by up to two octaves) for a second at several rates; the sound stays
// finite, below 1000 and does not grow.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "modules/modal/mv_resonator.h"
#include "modules/modal/stiff_mallet.h"
#include "dsp/constants.h"
#include "tests/support/record_rig.h"
#include "tests/support/stress_play.h"

namespace {

struct ExtremeCase {
  const char* label;
  ModuleRecord* (*create)(const char*);
  int parameter, midi;
  int rate;
};

void PrintTo(const ExtremeCase& c, std::ostream* out) { *out << c.label << " at " << c.rate; }

class ExtremeDrive : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeDrive, NoiseOnEveryInputStaysBounded) {
  const ExtremeCase& c = GetParam();
  RecordRig rig(c.create((std::to_string(c.rate) + " 1024 0 extreme").c_str()));
  ASSERT_NE(rig.record(), nullptr);
  rig.setInt(c.parameter, c.midi);
  const StressPeaks peaks = stress_play(rig, c.rate, stress_noise);
  RecordProperty("peak", std::to_string(peaks.whole));
  EXPECT_FALSE(peaks.faulty()) << "peak " << peaks.whole << ", quarters " << peaks.second_quarter
                               << " then " << peaks.last_quarter;
}

// The pitch retuned every 200 frames by noise of two octaves.
INSTANTIATE_TEST_SUITE_P(
    PitchNoise, ExtremeDrive,
    ::testing::Values(ExtremeCase{"mv", create_mv_resonator, kMvFrequencyModId, 127, 8000},
                      ExtremeCase{"mv", create_mv_resonator, kMvFrequencyModId, 127, 22050},
                      ExtremeCase{"mv", create_mv_resonator, kMvFrequencyModId, 127, 44100}),
    StressCaseName());

// The partner mallet's pulse low-pass has the pass band gain 110.25 / (10 w) at its corner angle
// w: at the softest stiffness (10 Hz) that is 16,800 at 96 kHz and 33,700 at 192 kHz, the same
// force in time as at 44.1 kHz. A trigger of noise strikes about every fourth frame, so the
// pulses pile up to about a quarter of that times the strength (0.1 by default): levels past 1000
// that are the design's own, from a pulse that dies away after each strike. (At this corner the
// design rounds its gain in single precision by up to 15%.)
class MvMalletSoftest : public ::testing::TestWithParam<int> {};

TEST_P(MvMalletSoftest, PulseCarriesTheLowPassGainAndDies) {
  const int rate = GetParam();
  RecordRig rig(create_mv_mallet((std::to_string(rate) + " 1024 mallet").c_str()));
  ASSERT_NE(rig.record(), nullptr);
  rig.setInt(kMalletStiffnessId, 0);
  rig.setInt(kMalletNoiseAmountId, 0);  // -4: almost no noise in the mix
  double area = 0, last = 0;
  for (int start = 0; start < 2 * rate; start += 64) {
    for (int k = 1; k <= rig.record()->input_count; ++k)
      for (int i = 0; i < 64; ++i) rig.input(k)[i] = k == 1 && start + i >= 10 ? 1.0f : 0.0f;
    rig.process(64);
    for (int i = 0; i < 64; ++i) area += rig.output(1)[i];
    last = std::fabs(rig.output(1)[63]);
  }
  const double w = kTwoPi * 10 / rate;
  const double c = std::atan(-4.0) * 0.31831014 + 0.5, mix = c * c * c;
  // 1 - cos w rounds to a few single-precision steps at these angles: 15% either way.
  EXPECT_NEAR(area, 0.1 * (1 - mix) * 110.25 / (10 * w), 0.2 * area);
  EXPECT_LT(last, 1e-6 * area);
}

INSTANTIATE_TEST_SUITE_P(Rates, MvMalletSoftest, ::testing::Values(96000, 192000));

}  // namespace
