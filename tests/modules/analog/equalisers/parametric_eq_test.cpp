// The parametric equalisers: the bands' gains measured through FFTW, identity at 0 dB, the on/off
// fade with state clearing, the 400-update glide, the older design's shelves and fade-in, and
// state round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/equalisers/parametric_eq.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/signal.h"

namespace parametric_eq_test {
namespace {

// Runs two equaliser records through the same measurements, one of them also in its older design,
// which kEqCompatId switches on. Static curves come from an impulse sent after a reset, so that no
// glide blurs them. Fades and glides are instead followed through the rms of a steady sine, which
// the Boosted fixture keeps in phase from one call to the next. A unit sine has an rms of 0.707,
// and the +12 dB band raises it about 3.98 times, to 2.81.
constexpr int kRate = 44100;

ModuleRecord* zub() { return create_zub_equalizer("44100 1024 e"); }
ModuleRecord* corvello() { return create_corvello_equalizer("44100 1024 e"); }

// The response after the record takes its settings at once (a reset) and settles.
std::vector<float> parametric_eq_settled_response(RecordRig& rig) {
  // Without the reset the impulse would meet bands still gliding from their earlier settings.
  rig.record()->reset(rig.record());
  rig.clearTracks();
  const int start = 64;
  rig.render(start + (1 << 14), 256, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    if (offset == 0) rig.input(1)[start] = 1.0f;
  });
  return std::vector<float>(rig.track(1).begin() + start, rig.track(1).end());
}

// A q_id of 0 marks a shelf, which has no Q to set; it also switches off the check that the far
// bands are left alone, since a shelf changes one whole side of the spectrum.
struct BandCase {
  int gain_id, freq_id, q_id;
  float gain, hz, q;
  double at, expected_db;  // a frequency and the gain there
};

TEST(ParametricEq, BandsGiveTheirGainsWhereTheyAct) {
  const BandCase cases[] = {
      {kEqLowGainId, kEqLowFreqId, 0, 12, 100, 0, 20, 12},     // low shelf, far below
      {kEqLowGainId, kEqLowFreqId, 0, -9, 200, 0, 20, -9},
      {kEqHighGainId, kEqHighFreqId, 0, 10, 5000, 0, 20000, 10},
      {kEqMid1GainId, kEqMid1FreqId, kEqMid1QId, 15, 1000, 2, 1000, 15},
      {kEqMid2GainId, kEqMid2FreqId, kEqMid2QId, -15, 3000, 0.5f, 3000, -15}};
  for (auto create : {zub, corvello}) {
    for (const BandCase& c : cases) {
      RecordRig rig(create());
      rig.setPhysical(c.gain_id, c.gain);
      rig.setPhysical(c.freq_id, c.hz);
      if (c.q_id) rig.setPhysical(c.q_id, c.q);
      const std::vector<float> h = parametric_eq_settled_response(rig);
      const std::vector<double> db =
          response_db(h, kRate, {c.at, 8 * c.hz + 9000.0, c.hz / 8});
      EXPECT_NEAR(db[0], c.expected_db, 0.3) << c.gain_id << " at " << c.at;
      if (c.q_id) {  // a peak leaves the far bands alone
        // The allowance grows with the band's gain: a 15 dB peak may move these frequencies by 1.5
        // dB.
        EXPECT_LT(std::fabs(db[1]), 0.1 * std::fabs(c.gain)) << c.gain_id;
        EXPECT_LT(std::fabs(db[2]), 0.1 * std::fabs(c.gain)) << c.gain_id;
      }
      EXPECT_EQ(count_denormals(h), 0);
    }
  }
}

TEST(ParametricEq, AtZeroDecibelsTheBandsPassTheSignal) {
  RecordRig rig(zub());
  rig.render(2048, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = std::sin(0.07f * (offset + i));
      // At this size even a tiny leak of the second input would break the 1e-5 tolerance below.
      rig.input(2)[i] = 1e3f;  // never read
    }
  });
  // The comparison starts at frame 0, so this also shows that the record neither delays the signal
  // nor fades in.
  for (int i = 0; i < 2048; ++i) EXPECT_NEAR(rig.track(1)[i], std::sin(0.07f * i), 1e-5f) << i;
}

// A 3 kHz sine through a +12 dB mid band.
struct Boosted {
  Boosted() : rig(zub()) {
    rig.setPhysical(kEqMid1GainId, 12);
    rig.setPhysical(kEqMid1FreqId, 3000);
    // The reset puts the boost in force from the first frame instead of letting it glide in.
    rig.record()->reset(rig.record());
  }
  // Returns a reference to the rig's own track, which the next call clears and fills again. Copy
  // the result if it has to outlive another play.
  const std::vector<float>& play(int frames) {
    rig.clearTracks();
    rig.render(frames, 256, [&](int, int count) {
      for (int i = 0; i < count; ++i)
        rig.input(1)[i] = std::sin(kTwoPiF * 3000 * (n++) / kRate);
    });
    return rig.track(1);
  }
  RecordRig rig;
  // Counts frames over all calls, so the sine runs on without a phase jump that the band would
  // answer with a transient.
  long n = 0;
};

TEST(ParametricEq, SwitchingOffFadesToTheDryInputOverFourThousandFramesThenCopiesIt) {
  Boosted b;
  // The first 2048 frames are left out so that the band has settled when the level is taken.
  const double wet = rms(b.play(4096), 2048, 4096);
  b.rig.setInt(kOnOffParameterId, 0);
  const std::vector<float> fade = b.play(4200);
  EXPECT_GT(rms(fade, 0, 200), 0.9 * wet);
  // Halfway through the fade an even mix of 3.98 and 1 gives 2.49, or 0.63 of the wet level, which
  // lies between the two bounds.
  EXPECT_LT(rms(fade, 1900, 2100), 0.8 * wet);
  EXPECT_GT(rms(fade, 1900, 2100), 0.3 * wet);
  // Taken before play moves n on, so the expected samples can be worked out again from the same
  // expression; the comparison is exact and needs the same float steps on both sides.
  const long start = b.n;
  const std::vector<float>& dry = b.play(1024);
  for (int i = 0; i < 1024; ++i)
    EXPECT_EQ(dry[i], std::sin(kTwoPiF * 3000 * (start + i) / kRate)) << i;
  b.rig.setInt(kOnOffParameterId, 1);
  const std::vector<float> back = b.play(8192);
  // The dry signal alone is about 0.25 of the wet level, so a low start shows that the effect
  // fades back in.
  EXPECT_LT(rms(back, 0, 300), 0.5 * wet);
  EXPECT_NEAR(rms(back, 6000, 8192), wet, 0.01 * wet);
}

TEST(ParametricEq, AGainChangeGlidesOverFourHundredUpdates) {
  Boosted b;
  const double boosted = rms(b.play(4096), 2048, 4096);
  b.rig.setPhysical(kEqMid1GainId, 0);
  const std::vector<float> glide = b.play(6000);
  EXPECT_GT(rms(glide, 0, 100), 0.95 * boosted);
  const double half = rms(glide, 1900, 2100);
  // The bounds for the middle of the glide are 1.3 times the dry level, 0.92, and 0.8 times the
  // boosted one, 2.25; a change made at once would miss one of them.
  EXPECT_GT(half, 1.3 / std::sqrt(2.0));
  EXPECT_LT(half, 0.8 * boosted);
  EXPECT_NEAR(rms(glide, 4100, 6000), 1 / std::sqrt(2.0), 0.01);
  // rms_on and soft_knee_on change nothing.
  b.rig.setInt(kEqRmsOnId, 1);
  b.rig.setInt(kEqSoftKneeOnId, 1);
  EXPECT_NEAR(rms(b.play(4096), 0, 4096), 1 / std::sqrt(2.0), 0.01);
}

TEST(ParametricEq, TheOlderDesignFadesInAndUsesFirstOrderShelves) {
  RecordRig rig(corvello());
  rig.setInt(kEqCompatId, 1);
  const std::vector<float> y = held_input(rig, 4000, 0.5f);
  EXPECT_LT(std::fabs(y[0]), 0.2f);
  EXPECT_NEAR(y[3999], 0.5f, 1e-3f);
  // A first-order low shelf: G at 0 Hz, 1 at the Nyquist frequency.
  RecordRig shelf(corvello());
  shelf.setInt(kEqCompatId, 1);
  shelf.setPhysical(kEqLowGainId, 12);
  shelf.setPhysical(kEqLowFreqId, 200);
  // These silent frames let the fade-in pass before the impulse, as no reset is used here.
  shelf.render(100, 100, [&](int, int count) { std::fill(shelf.input(1), shelf.input(1) + count, 0.0f); });
  const std::vector<float> h = impulse_response(shelf, 1 << 15);
  const std::vector<double> db = response_db(h, kRate, {5, 20000});
  EXPECT_NEAR(db[0], 12, 0.3);
  EXPECT_NEAR(db[1], 0, 0.3);
}

TEST(ParametricEq, StateRoundTripsAndLoadsJumpWithoutGlide) {
  for (auto create : {zub, corvello}) {
    RecordRig rig(create());
    const std::string text = expect_parameters_round_trip(rig, create());
    EXPECT_EQ(text.find("   low_gain 0\n   low_freq 80\n   high_gain 0\n   high_freq 12000\n"), 0u);
    // The second round trip starts from moved controls, so a value that is lost and falls back to
    // its default would show.
    rig.setInt(kEqMid1GainId, 100);
    rig.setInt(kEqMid1QId, 20);
    expect_parameters_round_trip(rig, create());
  }
  Boosted b;
  b.play(4096);
  ASSERT_EQ(b.rig.loadState(" mid1_gain 0 }"), 0);
  // A glide of some 4000 frames would still hold the level well above 0.707 in this window; the
  // first 100 frames are skipped to let the band's ringing die away.
  EXPECT_NEAR(rms(b.play(2048), 100, 2048), 1 / std::sqrt(2.0), 0.01);
}

TEST(ParametricEq, WildPhysicalValuesKeepTheOutputFinite) {
  for (auto create : {zub, corvello}) {
    for (float v : {0.0f, -1e30f, 1e30f, 1e-30f}) {
      RecordRig rig(create());
      // Only the second record is switched to the older design, so the loop puts the wild values
      // through both designs.
      rig.setInt(kEqCompatId, create == corvello ? 1 : 0);
      for (int id : {kEqLowGainId, kEqLowFreqId, kEqMid1GainId, kEqMid1FreqId, kEqMid1QId,
                     kEqHighGainId, kEqHighFreqId})
        rig.setPhysical(id, v);
      const std::vector<float> h = impulse_response(rig, 44100);
      EXPECT_TRUE(all_finite(h)) << v;
      EXPECT_EQ(count_denormals(h), 0) << v;
      EXPECT_LT(peak_level(h), 1e4) << v;
    }
  }
}

}  // namespace

}  // namespace parametric_eq_test
