// The distortion: its curves (continuity, slopes, limits), the voicing table measured through
// FFTW on a clean setting, the oversampling chain's gain, the tone switch, the preset lock, the
// crossfade, level 0 as a copy, state and wild settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/parameter.h"
#include "modules/analog/dynamics/distortion.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/signal.h"

namespace distortion_test {
namespace {

// The creation strings below spell out the same rate, so the three have to change together or the
// measured frequencies will be off.
constexpr int kRate = 44100;

ModuleRecord* fresh() { return create_distortion("44100 1024 d"); }
// Creates the variant whose type messages leave drive, tone and level alone; its type_key is still
// "distortion".
ModuleRecord* locked() { return create_corvello_distortion("44100 1024 d"); }

// Reads the value in the parameter's own units, such as a drive of 381.567, rather than the
// integer a MIDI message carries.
float distortion_physical(ModuleRecord* record, int id) {
  return module_find_parameter(record, id)->getValue();
}

TEST(Distortion, CurvesAreContinuousWithTheirSlopesAndTendToTheirLimits) {
  // Between lower and upper the curve returns its input; the slopes apply just outside those
  // knees, and the limits are what it approaches far out. Types 0 and 6 share the same numbers.
  const struct {
    int type;
    float lower, upper, lower_slope, upper_slope, low_limit, high_limit;
  } rows[] = {{0, -0.5f, 0.35f, 1, 1, -1, 0.97f},      {1, -0.4f, 0.8f, 1, 1, -0.85f, 1},
              {2, -0.8f, 0.8f, 1, 0.6f, -1.03f, 0.96f}, {3, -0.15f, 0.15f, 1, 1.5f, -1, 1},
              {4, -0.9f, 0.55f, 1, 0.6f, -1, 1},       {5, -0.01f, 0.4f, 1, 1, -0.2f, 1},
              {6, -0.5f, 0.35f, 1, 1, -1, 0.97f}};
  const float e = 1e-3f;
  for (const auto& r : rows) {
    for (float knee : {r.lower, r.upper}) {
      // The tolerance of 3e-3 has to admit the slope change at a knee: type 3 rises at 1.5 above
      // 0.15, so one step of 1e-3 lands only 0.5e-3 away from the identity, while a jump in the
      // curve would show.
      EXPECT_NEAR(distortion_curve(r.type, knee - e), knee - e, 3e-3f) << r.type << " at " << knee;
      EXPECT_NEAR(distortion_curve(r.type, knee + e), knee + e, 3e-3f) << r.type << " at " << knee;
    }
    // One-sided differences taken outside the knees, relying on the curve passing through the knee
    // itself. For type 2 above 0.8, the curve at 0.801 should be near 0.8006, which gives (0.8006
    // - 0.8) / 0.001 = 0.6.
    const float below = (r.lower - distortion_curve(r.type, r.lower - e)) / e;
    const float above = (distortion_curve(r.type, r.upper + e) - r.upper) / e;
    EXPECT_NEAR(below, r.lower_slope, 0.02f) << r.type;
    EXPECT_NEAR(above, r.upper_slope, 0.02f) << r.type;
    EXPECT_NEAR(distortion_curve(r.type, -1e4f), r.low_limit, 1e-3f) << r.type;
    EXPECT_NEAR(distortion_curve(r.type, 1e4f), r.high_limit, 1e-3f) << r.type;
    EXPECT_EQ(distortion_curve(r.type, 0.0f), 0.0f);
    for (float a = -50; a < 50; a += 0.01f) {
      const float y = distortion_curve(r.type, a);
      // With the limits in the table these bounds come out as -1.03 and 1 for each type; the sweep
      // is there to catch an overshoot between the knees and the far limits.
      EXPECT_GE(y, std::min(r.low_limit, -1.03f)) << r.type << ' ' << a;
      EXPECT_LE(y, std::max(r.high_limit, 1.0f)) << r.type << ' ' << a;
    }
  }
}

// The response of a small signal through a type's voicing, well inside the curve's knees.
std::vector<float> clean_response(RecordRig& rig) {
  // Silence first lets the record settle from its starting state; those frames are then dropped,
  // so index 0 of the result is the impulse's frame.
  rig.render(1024, 256, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, 0.0f); });
  rig.clearTracks();
  rig.render(1 << 15, 256, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    // The impulse has to be tiny because the curve is linear only between its knees. At drive 1 it
    // reaches the curve as about 0.008, far inside type 6's -0.5 and 0.35.
    if (offset == 0) rig.input(1)[0] = 1e-3f;
  });
  std::vector<float> h = rig.track(1);
  // Undoes the impulse height of 1e-3, giving the response to a unit impulse.
  for (float& v : h) v *= 1000;
  return h;
}

TEST(Distortion, AFlatTypeWithUnitDriveIsNearlyLinearAndTheChainHasItsGain) {
  RecordRig rig(fresh());
  ASSERT_EQ(rig.loadState(" distortion_type 6 drive 1 tone 1 level 1 }"), 0);
  const std::vector<float> h = clean_response(rig);
  // u = 8 x; interpolating, each of the long filter's four phases passes about a quarter of its
  // sum and each of the short one's two phases half of its; decimating, both pass their sums.
  const std::vector<double> db = response_db(h, kRate, {200, 1000, 4000});
  // The product is 8 * 0.237 * 0.5515 * 1.103 * 0.948, about 1.093, or 0.78 dB: the eightfold
  // oversampling loss of 4 * 2 is made up by the factor 8 at the input.
  const double expected = 20 * std::log10(8 * (0.948 / 4) * (1.103 / 2) * 1.103 * 0.948);
  EXPECT_NEAR(db[0], db[1], 0.2);
  EXPECT_NEAR(db[1], expected, 0.3);
  // Only a rise is ruled out at 4 kHz, since the chain's filters may already lower it there.
  EXPECT_LT(db[2], db[1] + 0.5);
}

// The voicing's magnitude in dB at f from the section formulas: first-order shelves and a peak.
double voicing_db(double f1, double g1, double f2, double q, double g2, double f3, double g3, double f) {
  // All three sections are bilinear designs, hence the tangents, and their dB values add because
  // the sections run in series. At f1 and f3 the shelves reach the square root of their gain, half
  // of it in dB.
  const double w = kTwoPi * f / kRate;
  const double k1 = std::tan(kPi * f1 / kRate), r1 = std::sqrt(g1);
  const double k3 = std::sqrt(g3) * std::tan(kPi * f3 / kRate);
  const double w2 = kTwoPi * f2 / kRate, alpha = std::sin(w2) / (2 * q);
  // The first section tends to g1 at low frequencies and to 1 at high ones, the third the other
  // way round, and the middle one is exactly g2 at f2. As gains are linear, 31.6228 is a peak of
  // 30 dB.
  return transfer_db({r1 * k1 + 1, r1 * k1 - 1}, {k1 / r1 + 1, k1 / r1 - 1}, w) +
         transfer_db({1 + alpha * g2, -2 * std::cos(w2), 1 - alpha * g2},
                     {1 + alpha, -2 * std::cos(w2), 1 - alpha}, w) +
         transfer_db({k3 + g3, k3 - g3}, {k3 + 1, k3 - 1}, w);
}

TEST(Distortion, VoicingsShapeTheSpectrumAsTheirSectionsSay) {
  RecordRig flat(fresh());
  ASSERT_EQ(flat.loadState(" distortion_type 6 drive 0.1 }"), 0);
  // 1679.42 is type 4's peak frequency, so its full 30 dB is measured there; the other points
  // sample the shelves and the slopes between.
  const std::vector<double> frequencies{60, 200, 600, 1679.42, 3000, 8000};
  // Subtracting the flat type at the same drive removes the gain and filter shape common to both
  // records and leaves the voicing alone.
  const std::vector<double> reference =
      response_db(clean_response(flat), kRate, frequencies);
  const struct {
    int type;
    double f1, g1, f2, q, g2, f3, g3;
  } rows[] = {{4, 200, 1.24136, 1679.42, 1.24105, 31.6228, 4110.66, 1.24136},
              {2, 200, 0.1982, 561.148, 0.483075, 5.62442, 2394.7, 1.62582}};
  for (const auto& r : rows) {
    RecordRig rig(fresh());
    // The low drive leaves room for the 30 dB peak under the knees. Drive stands before the type
    // here, so the match holds only if a type read from text leaves the drive at 0.1.
    ASSERT_EQ(rig.loadState(" drive 0.1 distortion_type " + std::to_string(r.type) + " }"), 0);
    const std::vector<double> db = response_db(clean_response(rig), kRate, frequencies);
    for (size_t i = 0; i < frequencies.size(); ++i) {
      const double expected = voicing_db(r.f1, r.g1, r.f2, r.q, r.g2, r.f3, r.g3, frequencies[i]);
      EXPECT_NEAR(db[i] - reference[i], expected, 0.3) << r.type << " at " << frequencies[i];
    }
  }
}

TEST(Distortion, ToneSwitchesBetweenTrebleAndBassCutAtOne) {
  double treble[3], bass[3];
  // These are -10, 0 and +10 dB; the middle one is the reference for the differences below.
  const float tones[3] = {0.316228f, 1.0f, 3.16228f};
  for (int k = 0; k < 3; ++k) {
    RecordRig rig(fresh());
    ASSERT_EQ(rig.loadState(" distortion_type 6 drive 0.1 tone " + std::to_string(tones[k]) + " }"), 0);
    const std::vector<double> db = response_db(clean_response(rig), kRate, {40, 12000});
    bass[k] = db[0];
    treble[k] = db[1];
  }
  EXPECT_NEAR(treble[0] - treble[1], -10, 1.0);  // tone 0.316: the treble cut lowers the highs
  EXPECT_NEAR(bass[0] - bass[1], 0, 0.3);
  EXPECT_NEAR(bass[2] - bass[1], -10, 1.0);  // tone 3.16: the bass cut lowers the lows
  EXPECT_NEAR(treble[2] - treble[1], 0, 0.5);
}

TEST(Distortion, ATypeMessageLoadsPresetsUnlessLocked) {
  RecordRig rig(fresh()), corvello(locked());
  RecordingWriter w;
  rig.observe(&w);
  // Marked as saved before the type message, as the reports that message causes are counted below.
  module_set_saved(rig.record(), 1);
  rig.setInt(kDistortionTypeId, 3);
  EXPECT_FLOAT_EQ(distortion_physical(rig.record(), kDistortionDriveId), 381.567f);
  EXPECT_FLOAT_EQ(distortion_physical(rig.record(), kDistortionToneId), 1.12507f);
  EXPECT_FLOAT_EQ(distortion_physical(rig.record(), kDistortionLevelId), 0.284689f);
  EXPECT_EQ(w.reports.size(), 3u);
  // A bank message loads presets too: the drive set to 5 here goes back to type 3's 381.567.
  rig.setPhysical(kDistortionDriveId, 5);
  rig.setInt(kDistortionBankId, 2);
  EXPECT_FLOAT_EQ(distortion_physical(rig.record(), kDistortionDriveId), 381.567f);
  corvello.setInt(kDistortionTypeId, 3);
  EXPECT_FLOAT_EQ(distortion_physical(corvello.record(), kDistortionDriveId), 1);
  EXPECT_STREQ(corvello.record()->type_key, "distortion");
  RecordRig loaded(fresh());
  ASSERT_EQ(loaded.loadState(" distortion_type 3 drive 2 }"), 0);
  // The drive given in the text wins over the preset that a type 3 message would bring.
  EXPECT_FLOAT_EQ(distortion_physical(loaded.record(), kDistortionDriveId), 2);
}

TEST(Distortion, SwitchingCrossfadesOverFiftyMillisecondsAndOffCopies) {
  RecordRig rig(fresh());
  auto sine = [](int n) { return 0.3f * std::sin(0.03f * n); };
  // A fresh record is on, so this starts a fade from the processed signal to the dry input, and
  // the render below captures it from its first frame.
  rig.setInt(kOnOffParameterId, 0);
  rig.clearTracks();
  rig.render(4096, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = sine(offset + i);
  });
  const std::vector<float> fade = rig.track(1);
  rig.clearTracks();
  rig.render(1024, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = sine(offset + i);
  });
  // Exact equality is right here: once the fade is over the input is copied, not mixed with a
  // processed signal of gain 0.
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(rig.track(1)[i], sine(i)) << i;
  // 2205 frames of fade: near the end the output is nearly dry.
  EXPECT_GT(std::fabs(fade[100] - sine(100)), std::fabs(fade[2150] - sine(2150)));
  for (int i = 2206; i < 4096; ++i) ASSERT_EQ(fade[i], sine(i)) << i;
  rig.setInt(kOnOffParameterId, 1);
  rig.setInt(kDistortionLevelId, 0);  // level 0 copies the input and the fade waits
  rig.clearTracks();
  rig.render(512, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = sine(offset + i);
  });
  for (int i = 0; i < 512; ++i) EXPECT_EQ(rig.track(1)[i], sine(i)) << i;
}

TEST(Distortion, CurveFNeverLetsTheOversampledSignalBelowMinusOneFifth) {
  RecordRig rig(fresh());
  ASSERT_EQ(rig.loadState(" distortion_type 5 drive 400 level 1 tone 1 }"), 0);
  rig.clearTracks();
  rig.render(8192, 256, [&](int offset, int count) {
    // Drive 400 on an amplitude of 5 pushes the curve far past both knees, towards its limits of
    // -0.2 and 1. A curve clipping evenly on both sides would break the lower bound.
    for (int i = 0; i < count; ++i) rig.input(1)[i] = 5 * std::sin(0.05f * (offset + i));
  });
  const std::vector<float>& y = rig.track(1);
  float lowest = 0, highest = 0;
  // The first 1000 frames are left out so that the start-up transient doesn't count.
  for (int i = 1000; i < 8192; ++i) {
    lowest = std::min(lowest, y[i]);
    highest = std::max(highest, y[i]);
  }
  EXPECT_GT(lowest, -0.5f);  // -0.2 after the filters' gains and overshoot
  EXPECT_GT(highest, 0.5f);
}

TEST(Distortion, StateRoundTripsAndWildSettingsStayFinite) {
  RecordRig rig(fresh());
  const std::string text = expect_parameters_round_trip(rig, fresh());
  EXPECT_EQ(text, "   on_off 1\n   drive 1\n   tone 1\n   level 1\n   distortion_type 0\n   bank 0\n");
  // 3e38 is close to the largest float, so a further gain of 2 would already overflow to infinity.
  for (float v : {0.0f, -1e30f, 1e30f, 3e38f}) {
    RecordRig wild(fresh());
    for (int id : {kDistortionDriveId, kDistortionToneId, kDistortionLevelId}) wild.setPhysical(id, v);
    // Puts the level back to an ordinary value. At level 0 the record only copies its input, and
    // the drive and tone under test would never be heard.
    wild.setInt(kDistortionLevelId, 64);
    wild.clearTracks();
    wild.render(4096, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) wild.input(1)[i] = std::sin(0.05f * (offset + i));
    });
    EXPECT_TRUE(all_finite(wild.track(1))) << v;
    EXPECT_EQ(count_denormals(wild.track(1)), 0) << v;
  }
}

}  // namespace

}  // namespace distortion_test
