// The comb filter: the delay of one base period, harmonics from a spectrum,
// feedback, modulation that jumps the delay at once, answers, state text and wild settings.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "dsp/slewed_tap.h"
#include "modules/analog/filters/comb.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/support/signal.h"

namespace {

// Checks a comb filter record by where its echoes fall. One pulse shows the delay in samples, a
// long ringing response shows the harmonics, and a ramp fed as the signal lets the delay be read
// at each single frame. The settings go in as MIDI steps or as state text, and rigs are mostly
// made afresh per case because the delay line keeps what was played before. The base period is the
// rate divided by the frequency, 44100 / 256 = 172.27 samples for a new record.
std::vector<float> comb_impulse(RecordRig& rig, int frames) { return impulse_response(rig, frames); }

// The mean position of a pulse weighted by its samples, which gives a delay between two frames:
// 0.25 at 172 and 0.75 at 173 make 172.75. The samples must not sum to zero, as nothing guards the
// division.
double centroid(const std::vector<float>& h, int from, int to) {
  double sum = 0, weighted = 0;
  for (int i = from; i < to; ++i) {
    sum += h[i];
    weighted += h[i] * i;
  }
  return weighted / sum;
}

TEST(Comb, AFreshOneDelaysByOnePeriodOf256Hz) {
  RecordRig rig(create_comb("44100 1024 c"));
  const std::vector<float> h = comb_impulse(rig, 2048);
  EXPECT_NEAR(centroid(h, 0, 2048), 44100.0 / 256, 1.0 / 64);
  // The tap's weights must add up to 1, so that interpolating between samples does not change the
  // level of a slow signal.
  EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), 1.0, 1e-6);
  // Frame 170 lies just over two samples before the delay of 172.27 and must be exactly zero, so
  // the interpolation may not spread that far.
  EXPECT_EQ(h[170], 0.0f);
  EXPECT_EQ(rig.get(kCombFrequencyId).value.as_int, 256);
}

// The spectral peaks of a ringing comb.
std::vector<SpectralPeak> ringing_peaks(RecordRig& rig) {
  return spectral_peaks(comb_impulse(rig, 1 << 15), 44100, 2000, -40);
}

TEST(Comb, ResonatesAtTheMultiplesOfItsBaseFrequency) {
  // Range moves the pitch by octaves: from 261.62 Hz at range 2, range 0 is two octaves down at
  // 65.405 and range 3 one octave up at 523.25. The last row turns fine fully up, which adds
  // 0.24491 octave, about 294 cents.
  const struct {
    int coarse, fine, range;
    double hz;
  } rows[] = {{64, 64, 2, kMiddleCHzTwoPlaces}, {0, 64, 2, 50}, {127, 64, 2, 2500}, {64, 64, 0, 65.405},
              {64, 64, 3, 523.25}, {64, 127, 2, kMiddleCHzTwoPlaces * std::pow(2.0, 0.24491)}};
  for (const auto& r : rows) {
    RecordRig rig(create_comb("44100 1024 c"));
    rig.setInt(kCombCoarseId, r.coarse);
    rig.setInt(kCombFineId, r.fine);
    rig.setInt(kCombRangeId, r.range);
    // Enough feedback is needed for the echoes to ring on and form narrow peaks.
    rig.setInt(kCombFeedbackId, 110);
    const std::vector<SpectralPeak> peaks = ringing_peaks(rig);
    for (int k = 1; k <= 4; ++k) {
      const SpectralPeak* p = nearest_peak(peaks, r.hz * k);
      // Stops the test before the pointer is used if no peak was found.
      ASSERT_NE(p, nullptr);
      EXPECT_LT(std::fabs(cents_between(p->frequency, r.hz * k)), 8) << r.coarse << " harmonic " << k;
    }
  }
}

TEST(Comb, FullFeedbackRecirculatesWithoutDecay) {
  // At 127 the ringing must hold its level, while at 100 it must have all but gone a second later;
  // together they show that full feedback is a case of its own.
  for (int feedback : {127, 100}) {
    RecordRig rig(create_comb("44100 1024 c"));
    rig.setInt(kCombFeedbackId, feedback);
    // With silence going in, the loop must stay at exactly zero even at full feedback.
    const std::vector<float> h = held_input(rig, 3 * 44100, 0.0f);
    RecordRig pulsed(create_comb("44100 1024 c"));
    pulsed.setInt(kCombFeedbackId, feedback);
    const std::vector<float> y = comb_impulse(pulsed, 3 * 44100);
    // Compares two windows of a tenth of a second that start one and two seconds after the pulse.
    const double early = rms(y, 44100, 44100 + 4410), late = rms(y, 2 * 44100, 2 * 44100 + 4410);
    if (feedback == 127) EXPECT_GT(late / early, 0.9);
    else EXPECT_LT(late / early, 0.01);
    EXPECT_TRUE(all_finite(y));
    EXPECT_EQ(count_denormals(y), 0);
    EXPECT_EQ(peak_level(h), 0.0);
  }
}

TEST(Comb, APositiveModulationShortensTheDelayAtTheNextSample) {
  RecordRig rig(create_comb("44100 1024 c"));
  rig.setInt(kCombDepth1Id, 64);  // one octave per unit
  rig.render(2048, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      // Each input sample is its own frame number, so the frame minus the output is the delay in
      // samples.
      rig.input(1)[i] = static_cast<float>(offset + i);
      // The modulation steps at frame 1000, and the two checks below sit on either side of that
      // step: 172.27 samples at frame 999 and 86.13 at frame 1000, with no glide between.
      rig.input(2)[i] = offset + i >= 1000 ? 1.0f : 0.0f;
    }
  });
  const std::vector<float>& y = rig.track(1);
  EXPECT_NEAR(999 - y[999], 44100.0 / 256, 0.02);
  EXPECT_NEAR(1000 - y[1000], 44100.0 / 512, 0.02);  // half the period
  rig.setInt(kCombDepth1Id, 0);
  rig.setInt(kCombDepth2Id, 64);
  EXPECT_EQ(rig.get(kCombDepth2Id).value.as_int, 64);
}

// Played from a keyboard's pitch (Mod #1 at one octave a volt), every key of five octaves rings
// at its own pitch: the modulation scales the whole period, the tap's half sample included.
TEST(Comb, AKeyboardPitchOnModulationOnePlaysEveryKeyInTune) {
  for (double rate : {44100.0, 96000.0})
    for (int octave = -2; octave <= 3; ++octave) {
      RecordRig rig(create_comb((std::to_string(static_cast<int>(rate)) + " 1024 c").c_str()));
      rig.setInt(kCombCoarseId, 64);
      rig.setInt(kCombDepth1Id, 64);
      rig.setInt(kCombFeedbackId, 120);
      rig.clearTracks();
      rig.render(1 << 15, 256, [&](int offset, int count) {
        std::fill(rig.input(1), rig.input(1) + count, 0.0f);
        std::fill(rig.input(2), rig.input(2) + count, static_cast<float>(octave));
        if (offset == 0) rig.input(1)[0] = 1.0f;
      });
      const double hz = kMiddleCHzTwoPlaces * std::pow(2.0, octave);
      // At the top octave, 2093 Hz, a period at 44100 Hz is only about 21 samples, so a half
      // sample left out of the scaling would be some 40 cents off and far outside the 3 allowed.
      EXPECT_LT(std::fabs(cents_of_strongest_peak_near(rig.track(1), rate, hz)), 3)
          << rate << " Hz, octave " << octave;
    }
}

// Steps from the bottom, the middle and the top of the scale must come back unchanged, so the
// conversion to a physical value and back may not drift by a step.
TEST(Comb, AnswersGiveTheMidiStepsBack) {
  RecordRig rig(create_comb("44100 1024 c"));
  for (int m : {0, 17, 64, 100, 127}) {
    for (int id : {kCombCoarseId, kCombFineId, kCombDepth1Id, kCombFeedbackId}) {
      rig.setInt(id, m);
      EXPECT_EQ(rig.get(id).value.as_int, m) << id << ' ' << m;
    }
  }
  for (int m : {0, 2, 5}) {
    rig.setInt(kCombRangeId, m);
    EXPECT_EQ(rig.get(kCombRangeId).value.as_int, m);
  }
  // Starts at 0, the value for success, so the 1 must have been written by get.
  int result = 0;
  for (int id : {0, 4, 8, 10}) {  // ids it has no parameter for
    rig.get(id, &result);
    EXPECT_EQ(result, 1) << id;
  }
}

TEST(Comb, StateTextLayoutRoundTripsAndTakesASamplingRate) {
  RecordRig rig(create_comb("44100 1024 c"));
  EXPECT_EQ(rig.saveState(),
            "   coarse       8\n   fine         0\n   range        0\n   feedback     0\n"
            "   modulation1  0\n   modulation2  0\n");
  const std::vector<int> ids{kCombCoarseId,  kCombFineId,   kCombRangeId,
                             kCombDepth1Id, kCombDepth2Id, kCombFeedbackId};
  expect_controls_round_trip(rig, ids, create_comb("44100 1024 c"));
  // The first round trip runs on the defaults, this one on moved values that a fresh record does
  // not have by itself.
  for (int id : ids) rig.setInt(id, 3);
  expect_controls_round_trip(rig, ids, create_comb("44100 1024 c"));
  RecordRig rated(create_comb("44100 1024 c"));
  // The rate is taken from the text but not written back on saving. At 88200 Hz the same 256 Hz
  // makes a delay of 344.53 samples.
  ASSERT_EQ(rated.loadState(" srate 88200 }"), 0);
  EXPECT_EQ(rated.saveState().find("srate"), std::string::npos);
  EXPECT_NEAR(centroid(comb_impulse(rated, 2048), 0, 2048), 88200.0 / 256, 1.0 / 64);
}

TEST(Comb, WildSettingsKeepTheDelayInTheRingAndTheOutputFinite) {
  const char* const states[] = {" range 127 }", " coarse -1e30 }", " coarse 1e30 feedback 5 }",
                                " feedback -7 modulation1 nan }", " srate 0 coarse 0 range -2 }",
                                " srate 384000 coarse 0 range -2 }"};
  for (const char* state : states) {
    // Each state is also driven by a huge or undefined modulation, so the delay has to be bounded
    // after the modulation has been applied and not just when a setting arrives.
    for (float u : {0.0f, 1e30f, -1e30f, std::nanf("")}) {
      RecordRig rig(create_comb("44100 1024 c"));
      ASSERT_EQ(rig.loadState(state), 0);
      rig.setInt(kCombDepth1Id, 127);
      rig.render(20000, 256, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin((offset + i) * 0.05f);
        std::fill(rig.input(2), rig.input(2) + count, u);
      });
      EXPECT_TRUE(all_finite(rig.track(1))) << state << u;
      EXPECT_LT(peak_level(rig.track(1)), 1e4) << state << u;
    }
  }
  RecordRig high(create_comb("44100 1024 c"));
  // So high a range makes the period far shorter than one sample.
  high.setInt(kCombRangeId, 127);
  const std::vector<float> h = comb_impulse(high, 64);
  EXPECT_EQ(h[0], 1.0f * slewed_tap_table.w0[0]);  // no delay: the newest sample at once
}

}  // namespace
