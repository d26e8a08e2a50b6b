// A strummed E major chord on six electric strings, each read by its own guitar pickup, summed
// into the guitar amplifier and played through the cabinet with some air: rendered for listening
// to build/test_output/guitar_pickup_amp_cabinet.wav. Every note sounds through the chain.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/classes/guitar_cabinets.h"
#include "modules/guitar/amplifier.h"
#include "modules/guitar/guitar_strings.h"
#include "modules/guitar/pickups.h"
#include "tests/modules/guitar/string_rig.h"
#include "tests/support/signal.h"
#include "tests/support/wav.h"

namespace {

// Renders a whole chord offline, one stage at a time, each stage taking the previous stage's
// complete track as its input. Each string has its own string and pickup records, and the six
// picked signals are added before a single amplifier and cabinet. The result is then checked for
// level, for quiet before the first pluck and for the pitch of each chord note, and finally scaled
// and written as a stereo file.
constexpr int kRate = 44100;
constexpr int kBlock = 256;

// Runs a one-input record over a whole track (input 2, when there is one, from `second`).
std::vector<std::vector<float>> run_over(RecordRig& rig, const std::vector<float>& first,
                                         const std::vector<float>* second = nullptr) {
  rig.clearTracks();
  rig.render(static_cast<int>(first.size()), kBlock, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = first[offset + i];
      if (second) rig.input(2)[i] = (*second)[offset + i];
    }
  });
  std::vector<std::vector<float>> tracks;
  // Outputs are numbered from 1 but the result from 0, so index 0 holds output 1.
  for (int o = 1; o <= rig.record()->output_count; ++o) tracks.push_back(rig.track(o));
  return tracks;
}

TEST(GuitarChain, AStrummedChordSoundsThroughPickupAmplifierAndCabinet) {
  const auto& kChord = kEMajorChord;
  // The step is 18 ms, or 793 samples in whole numbers. The strings start at 2000, 2793 and so on
  // up to 5965, which leaves the first 1500 frames quiet and has the full chord sounding by frame
  // 6000.
  constexpr int kFrames = 3 * kRate, kStrumStep = kRate * 18 / 1000;
  std::vector<float> mix(kFrames, 0.0f);
  for (int s = 0; s < 6; ++s) {
    const int semitones = kChord[s].open + kChord[s].fret;
    RecordRig string(create_electric_guitar_string(string_creation(kChord[s].open).c_str()));
    string.setPhysical(kStringPlectrumTypeId, 1.0f);
    // Pitch is given in octaves from the reference, so 12 semitones make 1.0. The string is
    // created for its open note, and the fret is added only here.
    play_string(string, semitones / 12.0f, kFrames, 2000 + s * kStrumStep, 1,
                [&](int, int i) { string.input(kVelocity)[i] = 0.7f; });
    const std::vector<float> plus = string.track(1), minus = string.track(2);
    RecordRig pickup(create_guitar_pickup(
        ("44100 1024 " + std::to_string(semitones) + " pickup").c_str()));
    pickup.setInt(kGuitarPickupSwitchId, 1);  // both pickups
    const std::vector<float> picked = run_over(pickup, plus, &minus)[0];
    for (int i = 0; i < kFrames; ++i) mix[i] += picked[i];
  }
  RecordRig amp(create_gtr_amp("44100 1024 amp"));
  const std::vector<float> amplified = run_over(amp, mix)[0];
  RecordRig cabinet(create_guitar_cabinet("44100 1024 cabinet"));
  cabinet.setFloat(GuitarCabinetModule::AirMix, 40);
  const std::vector<std::vector<float>> out = run_over(cabinet, amplified);
  ASSERT_EQ(out.size(), 2u);
  double peak = 0;
  for (const std::vector<float>& channel : out) {
    ASSERT_TRUE(all_finite(channel));
    EXPECT_EQ(count_denormals(channel), 0);
    peak = std::max(peak, peak_level(channel));
  }
  // The peak divides the scale below and sets the bound for the quiet part, so a silent render
  // must stop here.
  ASSERT_GT(peak, 1e-3);
  EXPECT_LT(rms(out[0], 0, 1500), 1e-3 * peak) << "quiet before the strum";
  // The spectrum starts at frame 6000, after the last string's start at 5965.
  const std::vector<SpectralPeak> peaks = spectral_peaks(slice(out[0], 6000, kFrames), kRate, 60);
  for (const ChordCourse& c : kChord) {
    const double note = kOpenPitchHz * std::pow(2.0, (c.open + c.fret) / 12.0);
    const SpectralPeak* p = nearest_peak(peaks, note);
    ASSERT_NE(p, nullptr) << note;
    // The limit of 40 cents is below half a semitone, so a peak belonging to the neighbouring
    // semitone cannot pass for the note.
    EXPECT_LT(std::fabs(cents_between(p->frequency, note)), 40.0) << note;
  }
  std::vector<float> stereo(2 * kFrames);
  // One scale for both channels brings the louder one to 0.7 and keeps the balance between them.
  const float scale = static_cast<float>(0.7 / peak);
  for (int i = 0; i < kFrames; ++i) {
    stereo[2 * i] = scale * out[0][i];
    stereo[2 * i + 1] = scale * out[1][i];
  }
  EXPECT_TRUE(write_wav(test_output_path("guitar_pickup_amp_cabinet.wav"), stereo, kRate, 2));
}

}  // namespace
