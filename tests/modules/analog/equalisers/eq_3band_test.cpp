// The three-band equaliser: shelves and peak at their gains through FFTW, identity at unity,
// the 30-frame fade-in, the amplitude glide and jump, off as a copy, state and wild values.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/equalisers/eq_3band.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/signal.h"

namespace eq_3band_test {
namespace {

// Measures a three-band equaliser record as a listener would meet it, from its output alone.
// Spectra come from an impulse sent after a short silence, while level, fade and glide are read
// straight from a held constant, whose output equals the gain at 0 Hz. Rigs keep their filter
// memory and glide position from one render to the next, so the order of renders and messages
// inside a test is part of what it checks.
constexpr int kRate = 44100;

ModuleRecord* eq() { return create_eq_3band("44100 1024 e"); }

// The 64 silent frames outlast the 30-frame fade-in, so the impulse passes at full level.
std::vector<float> eq_3band_settled_response(RecordRig& rig) {
  rig.render(64, 64, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, 0.0f); });
  return impulse_response(rig, 1 << 15);
}

TEST(Eq3Band, BandsGiveTheirGains) {
  // Gains are linear factors: 31.6228 is 30 dB and 0.0334 is -29.53 dB. The last column is a
  // frequency at the far end of the spectrum, which the shelf must leave at 0 dB.
  const struct {
    int id;
    float gain;
    double at, expected_db, elsewhere;
  } rows[] = {{kEq3LowGainId, 31.6228f, 3, 30, 21000},
              {kEq3HighGainId, 31.6228f, 22000, 30, 20},
              {kEq3LowGainId, 0.0334f, 5, -29.53, 21000}};
  for (const auto& r : rows) {
    RecordRig rig(eq());
    rig.setPhysical(r.id, r.gain);
    const std::vector<double> db =
        response_db(eq_3band_settled_response(rig), kRate, {r.at, r.elsewhere});
    EXPECT_NEAR(db[0], r.expected_db, 0.3) << r.id;
    EXPECT_NEAR(db[1], 0, 0.3) << r.id;
  }
  RecordRig peak(eq());
  peak.setPhysical(kEq3PeakGainId, 0.0334f);
  peak.setPhysical(kEq3PeakQId, 8);
  // The notch is read at its centre and a decade to either side, where a Q of 8 should leave
  // nothing of it.
  peak.setPhysical(kEq3PeakCutoffId, 1000);
  const std::vector<double> db =
      response_db(eq_3band_settled_response(peak), kRate, {1000, 100, 10000});
  EXPECT_NEAR(db[0], -29.53, 0.1);
  EXPECT_NEAR(db[1], 0, 0.1);
  EXPECT_NEAR(db[2], 0, 0.1);
}

TEST(Eq3Band, AtUnityItPassesTheSignalAfterFadingInOverThirtyFrames) {
  RecordRig rig(eq());
  const std::vector<float> y = held_input(rig, 2000, 0.5f);
  EXPECT_LT(std::fabs(y[0]), 0.3f);
  EXPECT_NEAR(y[1999], 0.5f, 1e-4f);
  rig.clearTracks();
  // The tracks were cleared just before, so track index 0 is the first frame of the sine and i
  // gives the phase on both sides of the comparison.
  rig.render(512, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin(0.05f * (offset + i));
  });
  for (int i = 100; i < 512; ++i) EXPECT_NEAR(rig.track(1)[i], std::sin(0.05f * i), 1e-4f) << i;
}

TEST(Eq3Band, AmplitudeGlidesAfterAMessageAndJumpsWhenLoaded) {
  RecordRig rig(eq());
  held_input(rig, 200, 1.0f);
  rig.setPhysical(kEq3AmplitudeId, 2);
  const std::vector<float> y = held_input(rig, 4100, 1.0f);
  // From 1 to 2, a value of 1.5 at frame 2000 and 2 by frame 4050 fits a straight glide of about
  // 4000 frames.
  EXPECT_NEAR(y[2000], 1.5f, 0.01f);
  EXPECT_NEAR(y[4050], 2.0f, 1e-3f);
  ASSERT_EQ(rig.loadState(" amplitude 0.5 }"), 0);
  // The very first frame after the load must already be at the new amplitude.
  EXPECT_NEAR(held_input(rig, 10, 1.0f)[0], 0.5f, 1e-3f);
}

TEST(Eq3Band, OffCopiesAndResumesWithItsHistory) {
  RecordRig rig(eq()), continuous(eq());
  for (RecordRig* r : {&rig, &continuous}) {
    r->setPhysical(kEq3LowGainId, 10);
    held_input(*r, 300, 0.3f);
  }
  rig.setInt(kOnOffParameterId, 0);
  const std::vector<float> copied = held_input(rig, 100, -0.7f);
  for (float v : copied) EXPECT_EQ(v, -0.7f);
  rig.setInt(kOnOffParameterId, 1);
  // The second rig never played the 100 frames at -0.7. Exact equality therefore means that the
  // filter memory stood still while the record was off, neither cleared nor fed.
  EXPECT_EQ(held_input(rig, 100, 0.3f), held_input(continuous, 100, 0.3f));
}

TEST(Eq3Band, StateRoundTripsAndWildValuesStayFinite) {
  RecordRig rig(eq());
  const std::string text = expect_parameters_round_trip(rig, eq());
  EXPECT_EQ(text.find("   on_off 1\n   low_cutoff 200\n   low_gain 1\n"), 0u);
  for (float v : {0.0f, -1e30f, 1e30f, 1e-30f, 3e38f}) {
    RecordRig wild(eq());
    // The loop relies on the control ids running without a gap from the low cutoff to the
    // amplitude.
    for (int id = kEq3LowCutoffId; id <= kEq3AmplitudeId; ++id) wild.setPhysical(id, v);
    const std::vector<float> h = impulse_response(wild, 20000);
    EXPECT_TRUE(all_finite(h)) << v;
    EXPECT_EQ(count_denormals(h), 0) << v;
    EXPECT_LT(peak_level(h), 1e7) << v;
  }
}

}  // namespace

}  // namespace eq_3band_test
