// A strummed E major chord on six guitar strings, rendered for listening to
// build/test_output/guitar_strum.wav: every string sounds its note in the mix.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/guitar/guitar_strings.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace {

constexpr int kRate = 44100;

TEST(GuitarStrum, SixStringsSoundTheirNotesInTheChord) {
  const auto& kChord = kEMajorChord;
  constexpr int kFrames = 3 * kRate, kStrumStep = kRate * 18 / 1000;
  std::vector<float> mix(kFrames, 0.0f);
  for (int s = 0; s < 6; ++s) {
    RecordRig rig(create_guitar_string(string_creation(kChord[s].open).c_str()));
    rig.setPhysical(kStringPlectrumTypeId, 1.0f);
    rig.setPhysical(kStringGammaS1Id, 0.012f);
    rig.setPhysical(kStringGammaS2Id, 0.012f);
    const float fret = (kChord[s].open + kChord[s].fret) / 12.0f;
    const std::vector<float> out =
        play_string(rig, fret, kFrames, 2000 + s * kStrumStep, 1,
                    [&](int, int i) { rig.input(kVelocity)[i] = 0.7f; });
    for (int i = 0; i < kFrames; ++i) mix[i] += 0.5f * out[i];
  }
  ASSERT_TRUE(all_finite(mix));
  EXPECT_EQ(count_denormals(mix), 0);
  EXPECT_LT(peak_level(mix), 1.0);
  const std::vector<SpectralPeak> peaks = spectral_peaks(slice(mix, 4000, kFrames), kRate, 60);
  for (const ChordCourse& c : kChord) {
    const double note = kOpenPitchHz * std::pow(2.0, (c.open + c.fret) / 12.0);
    const SpectralPeak* peak = nearest_peak(peaks, note);
    ASSERT_NE(peak, nullptr);
    // Body peaks and the polarisations' coupling pull each note by some cents.
    EXPECT_LT(std::fabs(cents_between(peak->frequency, note)), 40.0) << note;
  }
  EXPECT_TRUE(write_wav(test_output_path("guitar_strum.wav"), mix, kRate, 1));
}

}  // namespace
