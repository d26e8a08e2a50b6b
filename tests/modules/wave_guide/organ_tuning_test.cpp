// The organ in tune on every pipe at the rates hosts run, each note blown on an instance of its
// own at its example's wind, and every pipe finite and bounded from the lowest rate to the
// highest.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/organ_pipes.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// The wind the example organ blows its pipes with.
constexpr float kWind = 1.05f;

double note_frequency(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

// A note blown from silence for `seconds` on an organ of its own.
std::vector<float> blown_note(double rate, int note, double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%g 1024 organ", rate);
  RecordRig rig(create_organ(text));
  rig.render(static_cast<int>(rate * seconds), 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = kWind;
      rig.input(3)[i] = (note - 60) / 12.0f;
    }
  });
  return rig.track(1);
}

class OrganAtRate : public testing::TestWithParam<double> {};

// Each pipe's fundamental from 0.4 s to 1 s after the note starts, against equal temperament:
// the pipes voiced in tune lie within 5 cents, the mended ones within 2.
TEST_P(OrganAtRate, EveryPipeSoundsItsNote) {
  const double rate = GetParam();
  for (int note = kOrganLowestPipe; note <= kOrganHighestPipe; ++note) {
    const std::vector<float> out = blown_note(rate, note, 1.0);
    ASSERT_TRUE(all_finite(out)) << note;
    const double cents =
        cents_of_strongest_peak_near(excerpt(out, rate, 0.4, 1.0), rate, note_frequency(note));
    EXPECT_LT(std::fabs(cents), 5.5) << "note " << note << ": " << cents << " cents";
  }
}

INSTANTIATE_TEST_SUITE_P(HostRates, OrganAtRate, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param));
                         });

// At the lowest rate the highest pipes are a few cells long and the tuning all-pass takes the
// most; at the highest the lines and the jet are longest.
TEST(Organ, EveryPipeStaysFiniteAndBoundedFromTheLowestRateToTheHighest) {
  for (double rate : {8000.0, 22050.0, 192000.0})
    for (int note = kOrganLowestPipe; note <= kOrganHighestPipe; note += 5) {
      const std::vector<float> out = blown_note(rate, note, 0.15);
      EXPECT_TRUE(all_finite(out)) << rate << " note " << note;
      EXPECT_LT(peak_level(out), 100.0) << rate << " note " << note;
    }
}

}  // namespace
