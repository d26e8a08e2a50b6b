// The flute in tune on every note at the rates hosts run, as it is at the rate it was voiced at:
// each note blown at pressure 1 on an instance of its own, its fundamental from 0.4 s to 1 s.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "modules/wave_guide/flute_resonator.h"
#include "platform/random15.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

double note_frequency(int note) { return 440 * std::pow(2.0, (note - 69) / 12.0); }

std::vector<float> blown_note(double rate, int note) {
  random15_seed(1);
  char text[64];
  std::snprintf(text, sizeof text, "%g 1024 flute", rate);
  RecordRig rig(create_flute_resonator(text));
  rig.render(static_cast<int>(rate), 256, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = 1.0f;
      rig.input(3)[i] = (note - 60) / 12.0f;
    }
  });
  return rig.track(1);
}

// The voicing's own: its two cross fingerings lie off at every rate (85 18 to 20 cents sharp, 89
// 11 to 13 flat).
double most_cents(int note) {
  if (note == 85) return 21;
  if (note == 89) return 14;
  return 10;
}

class FluteAtRate : public testing::TestWithParam<double> {};

// Before the bore kept its voiced times, only 4 of the 32 notes were within 10 cents at 48 and
// 96 kHz (MIDI 91 68 cents flat at 48 kHz).
TEST_P(FluteAtRate, EveryNoteSoundsAsVoiced) {
  const double rate = GetParam();
  for (int note = 60; note <= 91; ++note) {
    const std::vector<float> out = blown_note(rate, note);
    ASSERT_TRUE(all_finite(out)) << note;
    const double cents =
        cents_of_strongest_peak_near(excerpt(out, rate, 0.4, 1.0), rate, note_frequency(note));
    EXPECT_LT(std::fabs(cents), most_cents(note)) << "note " << note << ": " << cents << " cents";
  }
}

INSTANTIATE_TEST_SUITE_P(HostRates, FluteAtRate, testing::Values(44100.0, 48000.0, 96000.0),
                         [](const testing::TestParamInfo<double>& info) {
                           return std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
