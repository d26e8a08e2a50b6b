// Resonators driven hard at the ends of their parameters: noise on every input (force, gates,
// damper and a pitch moved by up to two octaves) for a second at several rates; the sound stays
// finite, below 1000 and does not grow.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "modules/modal/mv_resonator.h"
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

std::string case_name(const ::testing::TestParamInfo<ExtremeCase>& info) {
  return std::string(info.param.label) + "_" + std::to_string(info.param.rate);
}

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
    case_name);

}  // namespace
