// The six-band equaliser: its initial curve and band shapes measured through FFTW, the radio
// buttons and their reports, memories per instance, glides and state.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/parameter.h"
#include "modules/analog/equalisers/big_eq.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/signal.h"

namespace {

// Drives a whole equaliser record through a RecordRig and judges it from outside: by the spectrum
// of its impulse response, by the messages it reports and by its saved text. The curve tests set
// parameters first and then call settled_response, whose reset comes before the impulse. The
// message tests attach a RecordingWriter with observe, clear its list between steps and pick out
// the reports of one id with reported. kRate has to agree with the rate written in the creation
// text, since response_db is told the rate separately.
constexpr int kRate = 44100;

ModuleRecord* big() { return create_zub_big_eq("44100 1024 e"); }

// Plays 64 frames of silence, a unit impulse and the 32767 frames after it, then cuts the lead-in
// off so that index 0 is the impulse. The start must stay below the block size of 256, because the
// impulse is written only in the first block.
std::vector<float> settled_response(RecordRig& rig) {
  rig.record()->reset(rig.record());
  rig.clearTracks();
  const int start = 64;
  rig.render(start + (1 << 15), 256, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    if (offset == 0) rig.input(1)[start] = 1.0f;
  });
  return std::vector<float>(rig.track(1).begin() + start, rig.track(1).end());
}

float physical(ModuleRecord* record, int id) { return module_find_parameter(record, id)->getValue(); }

// The reports of a button or read-back id in order.
std::vector<int> reported(const RecordingWriter& w, int id) {
  std::vector<int> values;
  for (const auto& r : w.reports)
    if (r.parameterId == id) values.push_back(static_cast<int>(r.number));
  return values;
}

TEST(BigEq, StartsAsAHighPassAt50HzAndALowPassAt18kHz) {
  RecordRig rig(big());
  const std::vector<double> db = response_db(settled_response(rig), kRate, {10, 50, 1000, 18000, 21000});
  EXPECT_LT(db[0], -20);
  EXPECT_NEAR(db[1], 20 * std::log10(0.8), 0.2);  // a cookbook high-pass has gain Q at its corner
  EXPECT_NEAR(db[2], 0, 0.05);
  // The expected level is the gain of a low-pass with a Q of 0.7 at its corner, about -3.1 dB.
  EXPECT_NEAR(db[3], 20 * std::log10(0.7), 0.2);
  EXPECT_LT(db[4], db[3] - 3);
}

TEST(BigEq, BandShapesActWhereTheyShould) {
  // Each row shapes band 3 and reads one frequency: type 1 far below its corner, type 3 at its
  // centre, type 5 far above its corner. Type 0 must leave 1000 Hz flat although its gain is set
  // to 15 dB.
  const struct {
    int type;
    float gain, hz;
    double at, expected;
  } rows[] = {{1, 12, 2000, 150, 12}, {3, -10, 2000, 2000, -10}, {5, 9, 3000, 12000, 9},
              {0, 15, 1000, 1000, 0}};
  for (const auto& r : rows) {
    RecordRig rig(big());
    rig.setInt(big_eq_on_id(3), 1);
    rig.setInt(big_eq_type_id(3), r.type);
    rig.setPhysical(big_eq_gain_id(3), r.gain);
    rig.setPhysical(big_eq_freq_id(3), r.hz);
    const std::vector<double> db = response_db(settled_response(rig), kRate, {r.at});
    EXPECT_NEAR(db[0], r.expected, 0.4) << r.type;
  }
  // The initial curve is flat at 1000 Hz, so the reading there is the main gain alone.
  RecordRig loud(big());
  loud.setPhysical(kBigEqMainGainId, 6);
  EXPECT_NEAR(response_db(settled_response(loud), kRate, {1000})[0], 6, 0.05);
}

TEST(BigEq, TypeButtonsAreARadioGroupThatReportsItself) {
  RecordRig rig(big());
  RecordingWriter w;
  rig.observe(&w);
  int result = -1;
  t_parameter_message answer = rig.get(big_eq_type_id(2), &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answer.kind, 1);
  EXPECT_EQ(answer.value.as_int, 3);
  // Asking for the type also reports the five buttons, once each, with a 1 only for the type in
  // force, here 3.
  for (int t = 1; t <= 5; ++t)
    EXPECT_EQ(reported(w, big_eq_type_button(2, t)), std::vector<int>{t == 3 ? 1 : 0}) << t;
  w.reports.clear();
  rig.setInt(big_eq_type_button(2, 3), 1);  // already lit
  EXPECT_TRUE(w.reports.empty());
  // Choosing another type puts the old button out with a single 0.
  rig.setInt(big_eq_type_button(2, 5), 1);
  EXPECT_EQ(reported(w, big_eq_type_button(2, 3)), std::vector<int>{0});
  EXPECT_EQ(rig.get(big_eq_type_id(2)).value.as_int, 5);
  w.reports.clear();
  rig.setInt(big_eq_type_button(2, 1), 0);  // a release answers 1
  EXPECT_EQ(reported(w, big_eq_type_button(2, 1)), std::vector<int>{1});
  rig.get(999, &result);
  EXPECT_EQ(result, 1);
}

TEST(BigEq, MemoriesStoreTheUsersCurveAndBelongToTheInstance) {
  RecordRig rig(big()), other(big());
  RecordingWriter w;
  rig.observe(&w);
  rig.setPhysical(big_eq_gain_id(3), 7.5f);
  rig.setInt(kBigEqMemoryButton0 + 2, 1);
  EXPECT_EQ(reported(w, kBigEqMemoryButton0), std::vector<int>{0});
  int read_backs = 0;
  // Counts the reports with ids below 140 that are not multiples of 20, so id 121 counts and id
  // 120 does not.
  for (const auto& r : w.reports) read_backs += r.parameterId < 140 && r.parameterId % 20 != 0 ? 1 : 0;
  EXPECT_GE(read_backs, 31);
  EXPECT_FLOAT_EQ(physical(rig.record(), big_eq_freq_id(4)), 4355);
  EXPECT_FLOAT_EQ(physical(rig.record(), kBigEqMainGainId), 2.98f);
  rig.setInt(kBigEqMemoryButton0 + 3, 1);  // from 2 to 3: memory 0 stays as stored
  rig.setInt(kBigEqMemoryButton0, 1);
  EXPECT_FLOAT_EQ(physical(rig.record(), big_eq_gain_id(3)), 7.5f);
  // The other instance's memory 0 still holds the initial curve.
  other.setInt(kBigEqMemoryButton0 + 1, 1);
  // Leaving memory 0 and coming back makes this instance store and reload its own curve; a gain of
  // 0 shows that the 7.5 dB set in the first instance did not reach it.
  other.setInt(kBigEqMemoryButton0, 1);
  EXPECT_FLOAT_EQ(physical(other.record(), big_eq_gain_id(3)), 0);
  EXPECT_EQ(other.get(kBigEqMainMemId).value.as_int, 0);
}

TEST(BigEq, AMemoryLoadJumpsWhileMessagesGlide) {
  RecordRig rig(big());
  settled_response(rig);
  // No reset follows the load, so the impulse at the very next frame sees the new curve only if
  // the load jumps.
  rig.setInt(kBigEqMemoryButton0 + 5, 1);  // band 3 at -2.98 dB, 1000 Hz
  const std::vector<float> h = impulse_response(rig, 1 << 14);
  EXPECT_NEAR(response_db(h, kRate, {1000})[0], -2.98 + 1.28, 0.3);
  rig.setPhysical(kBigEqMainGainId, 12);
  const std::vector<float> early = impulse_response(rig, 1 << 14);
  // A jump to the new main gain would give about 12 - 2.98 = 9.02 dB here; staying under 6 dB
  // shows that the impulse met a gain still on its way.
  EXPECT_LT(response_db(early, kRate, {1000})[0], 6);
}

TEST(BigEq, StateRoundTripsAndWildValuesStayFinite) {
  RecordRig rig(big());
  const std::string text = expect_parameters_round_trip(rig, big());
  // Finding the text at position 0 fixes both the initial values and their order at the head of
  // the state.
  EXPECT_EQ(text.find("   flt1_gain 0\n   flt1_freq 50\n   flt1_Q 0.8\n   flt1_type 2\n   flt1_on 1\n"), 0u);
  // 3e38 lies just under the largest float, so nearly any product with it overflows, as does the
  // square of 1e30.
  for (float v : {0.0f, -1e30f, 1e30f, 3e38f}) {
    RecordRig wild(big());
    wild.setPhysical(kBigEqMainGainId, v);
    for (int band = 1; band <= 6; ++band) {
      wild.setInt(big_eq_on_id(band), 1);
      for (int id : {big_eq_gain_id(band), big_eq_freq_id(band), big_eq_q_id(band)}) wild.setPhysical(id, v);
    }
    const std::vector<float> h = impulse_response(wild, 20000);
    EXPECT_TRUE(all_finite(h)) << v;
    EXPECT_EQ(count_denormals(h), 0) << v;
  }
}

}  // namespace
