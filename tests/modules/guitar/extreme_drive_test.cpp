// The guitar strings driven hard. With every parameter at 127 the hammer-on's height,
// ham_amplitude 2^(ham_amplitude_mod (velocity - 0.5)), reaches 80 2^12 at the velocity input's
// limit of 2, and the sound with it; at the neutral velocity 0.5 the same drives stay far below
// 1000, so the string itself does not grow. Hammered by noise with a hammer parameter at 0, the
// acoustic and script strings wander below 20 Hz as they do at the defaults, a level that holds
// for as long as the noise lasts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "modular/parameter.h"
#include "modules/guitar/guitar_strings.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/record_rig.h"
#include "tests/support/stress_play.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

bool is_pitch_input(int input) { return input == kFretPitch || input == kPitchModulation; }

// The drives over two seconds at a rate: +-5 on the pitch inputs, +-2 on the others.
enum class Drive { FastSweep, SlowSweep, Square440, Noise };

float drive_value(Drive drive, int rate, int input, uint32_t frame) {
  const double t = static_cast<double>(frame) / rate, reach = is_pitch_input(input) ? 5 : 2;
  switch (drive) {
    case Drive::FastSweep: {
      const double phase = std::fmod(100 * t, 1.0);
      return static_cast<float>(reach * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase));
    }
    case Drive::SlowSweep: return static_cast<float>(reach * (t - 1));
    case Drive::Square440: return stress_square(frame, rate / 440.0);
    case Drive::Noise: break;
  }
  return stress_noise(frame, input);
}

struct LoudCase {
  const char* label;
  Creator create;
  Drive drive;
  int rate;
};

void PrintTo(const LoudCase& c, std::ostream* out) { *out << c.label << " at " << c.rate; }

void every_parameter_at_127(RecordRig& rig) {
  for (t_parameter_entry* e = rig.record()->parameters->first; e; e = e->next)
    rig.setInt(e->parameter->getId(), 127);
}

class EveryParameterAt127 : public ::testing::TestWithParam<LoudCase> {};

TEST_P(EveryParameterAt127, NeutralVelocityStaysBelow1000) {
  const LoudCase& c = GetParam();
  RecordRig rig(c.create(string_creation(0, c.rate).c_str()));
  ASSERT_NE(rig.record(), nullptr);
  every_parameter_at_127(rig);
  const StressPeaks peaks = stress_play(rig, 2 * c.rate, [&c](int input, uint32_t frame) {
    return input == kVelocity ? 0.5f : drive_value(c.drive, c.rate, input, frame);
  });
  RecordProperty("peak", std::to_string(peaks.whole));
  EXPECT_TRUE(peaks.finite);
  EXPECT_LT(peaks.whole, 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, EveryParameterAt127,
    ::testing::Values(LoudCase{"fast_sweep", create_guitar_string, Drive::FastSweep, 8000},
                      LoudCase{"slow_sweep", create_guitar_string, Drive::SlowSweep, 16000},
                      LoudCase{"square_440", create_guitar_string, Drive::Square440, 16000},
                      LoudCase{"tx3_noise", create_guitar_string_tx3, Drive::Noise, 8000},
                      LoudCase{"tx3_fast_sweep", create_guitar_string_tx3, Drive::FastSweep, 16000},
                      LoudCase{"tx3_slow_sweep", create_guitar_string_tx3, Drive::SlowSweep, 22050},
                      LoudCase{"electric_fast_sweep", create_electric_guitar_string,
                               Drive::FastSweep, 8000},
                      LoudCase{"electric_slow_sweep", create_electric_guitar_string,
                               Drive::SlowSweep, 44100}),
    StressCaseName());

struct HammerCase {
  const char* label;
  Creator create;
  int parameter;  // set to 0, or none
  int rate;
};

void PrintTo(const HammerCase& c, std::ostream* out) { *out << c.label << " at " << c.rate; }

class HammeredByNoise : public ::testing::TestWithParam<HammerCase> {};

// Eight seconds: the wander's peak stays within a small multiple of that at the defaults.
TEST_P(HammeredByNoise, WanderHoldsItsLevel) {
  const HammerCase& c = GetParam();
  RecordRig rig(c.create(string_creation(0, c.rate).c_str()));
  ASSERT_NE(rig.record(), nullptr);
  if (c.parameter > 0) rig.setInt(c.parameter, 0);
  const StressPeaks peaks = stress_play(rig, 8 * c.rate, stress_noise);
  RecordProperty("peak", std::to_string(peaks.whole));
  EXPECT_TRUE(peaks.finite);
  EXPECT_LT(peaks.whole, 50);
  EXPECT_LT(peaks.last_quarter, 8 * peaks.second_quarter);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, HammeredByNoise,
    ::testing::Values(HammerCase{"defaults", create_guitar_string, 0, 44100},
                      HammerCase{"ham_amplitude_mod", create_guitar_string, kStringHamAmplitudeModId, 44100},
                      HammerCase{"ham_frequency", create_guitar_string, kStringHamFrequencyId, 8000},
                      HammerCase{"tx3_ham_amplitude_mod", create_guitar_string_tx3, kStringHamAmplitudeModId, 44100}),
    StressCaseName());

}  // namespace
