// The parametric band and the loudness equaliser measured from impulse responses: gains and
// slopes per type and order, the identical orders, the one-pole limit, the frequency text,
// the bypass, glides by message and jumps by state or type, and the state round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/classes/equalisers.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/modules/classes/signal_run.h"
#include "tests/support/signal.h"

namespace {

constexpr int kRate = 44100;

std::vector<float> impulse_response(RecordRig& rig, int frames = 16384) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) rig.input(1)[i] = offset + i == 0 ? 1.0f : 0.0f;
  });
  return rig.track(1);
}

std::unique_ptr<RecordRig> loaded(const char* key, const std::string& state) {
  auto rig = class_rig(key, kRate);
  EXPECT_EQ(rig->loadState(state + "}\n"), 0);
  return rig;
}

double db_at(RecordRig& rig, double frequency) {
  return response_db(impulse_response(rig), kRate, {frequency})[0];
}

struct Probe {
  const char* what;
  const char* state;
  double frequency;
  double db;
};

TEST(EqBand, GainTypesLiftAndCutWhereTheyShould) {
  const Probe probes[] = {
      {"peak centre", " dbgain 12\n", 1000, 12},
      {"peak below", " dbgain 12\n", 30, 0},
      {"peak above", " dbgain 12\n", 16000, 0},
      {"peak ignores the order", " dbgain 12\n order 5\n", 1000, 12},
      {"low shelf 2nd order below", " type 0\n dbgain -12\n", 20, -12},
      {"low shelf 2nd order above", " type 0\n dbgain -12\n", 15000, 0},
      {"low shelf 1st order below", " type 0\n order 0\n dbgain 12\n", 10, 12},
      {"high shelf 2nd order above", " type 2\n dbgain 9\n", 16000, 9},
      {"high shelf 1st order below", " type 2\n order 0\n dbgain 9\n", 20, 0},
      {"band-pass centre is Q", " type 4\n q 4\n", 1000, 20 * std::log10(4.0)},
      {"low-pass corner", " type 3\n", 1000, -3},
      {"high-pass corner", " type 5\n", 1000, -3},
  };
  for (const Probe& p : probes) {
    auto rig = loaded("eq_band", p.state);
    EXPECT_NEAR(db_at(*rig, p.frequency), p.db, 0.4) << p.what;
  }
}

// Stop-band slope over the second octave from the corner: about 6 dB per order for the low- and
// high-pass cascades.
TEST(EqBand, PassTypesFallSixDecibelsAnOctavePerOrder) {
  const int orders[] = {1, 2, 3, 4, 6, 8};
  for (int k = 0; k < 6; ++k) {
    const double within = 1 + 0.3 * orders[k];  // the corner's own shape adds a little
    const std::string order = " order " + std::to_string(k) + "\n";
    auto low = loaded("eq_band", " type 3\n freq_coarse 200\n" + order);
    const std::vector<double> l = response_db(impulse_response(*low), kRate, {400, 800});
    EXPECT_NEAR(l[1] - l[0], -6.0 * orders[k], within) << "low-pass, order " << orders[k];
    auto high = loaded("eq_band", " type 5\n freq_coarse 5000\n" + order);
    const std::vector<double> h = response_db(impulse_response(*high), kRate, {1250, 2500});
    EXPECT_NEAR(h[1] - h[0], 6.0 * orders[k], within) << "high-pass, order " << orders[k];
  }
}

TEST(EqBand, BandPassOrdersComeInIdenticalPairs) {
  for (const char* pair : {" order 0\n", " order 2\n"}) {
    const std::string other = pair[7] == '0' ? " order 1\n" : " order 3\n";
    auto a = loaded("eq_band", std::string(" type 4\n q 3\n") + pair);
    auto b = loaded("eq_band", " type 4\n q 3\n" + other);
    EXPECT_EQ(impulse_response(*a), impulse_response(*b)) << pair;
  }
}

TEST(EqBand, FirstOrderLowPassStaysAtSevenThousandHertz) {
  for (const char* order : {" order 0\n", " order 2\n"}) {
    auto high = loaded("eq_band", std::string(" type 3\n freq_coarse 12000\n") + order);
    auto limit = loaded("eq_band", std::string(" type 3\n freq_coarse 7000\n") + order);
    const std::vector<float> h = impulse_response(*high), l = impulse_response(*limit);
    if (order[7] == '0') EXPECT_EQ(h, l);
    else EXPECT_NE(h, l) << "the second section follows the requested frequency";
    EXPECT_EQ(StandardModuleBridge<EqBand>::object(high->record())->frequencyText(), "12000 Hz");
  }
}

TEST(EqBand, FrequencyTextTruncatesTheProduct) {
  struct Case {
    const char* state;
    const char* text;
  };
  for (const Case& c : {Case{"", "1000 Hz"}, Case{" freq_fine 1.03\n", "1030 Hz"},
                        Case{" freq_coarse 999.9\n", "999 Hz"}}) {
    auto rig = loaded("eq_band", c.state);
    EXPECT_EQ(StandardModuleBridge<EqBand>::object(rig->record())->frequencyText(), c.text);
    EXPECT_EQ(rig->saveState().find("Hz"), std::string::npos) << "the text is never saved";
  }
}

TEST(EqBand, GainTakesWholeDecibels) {
  auto rig = class_rig("eq_band", kRate);
  rig->setPhysical(EqBand::DbGain, 5.7f);
  EXPECT_NE(rig->saveState().find(" dbgain 5\n"), std::string::npos);
}

std::vector<float> noise(int n) { return lcg_noise(n, 11); }


TEST(EqBand, OffPassesTheInputExactlyAndOnResumesTheHistory) {
  auto rig = loaded("eq_band", " type 3\n order 5\n freq_coarse 300\n");
  const std::vector<float> in = noise(2048);
  run_through(*rig, in);
  rig->setInt(EqBand::OnOff, 0);
  EXPECT_EQ(run_through(*rig, in), in);
  // Back on, the sections go on from what they held when switched off.
  auto reference = loaded("eq_band", " type 3\n order 5\n freq_coarse 300\n");
  run_through(*reference, in);
  rig->setInt(EqBand::OnOff, 1);
  EXPECT_EQ(run_through(*rig, in), run_through(*reference, in));
}

// A record that has filtered noise, so its sections hold a history.
std::unique_ptr<RecordRig> played(const char* key) {
  auto rig = class_rig(key, kRate);
  run_through(*rig, noise(1024));
  return rig;
}

TEST(EqBand, GainGlidesByMessageTypeAndStateJump) {
  const std::vector<float> in = noise(1024);
  const std::vector<float> expected =
      impulse_response(*loaded("eq_band", " dbgain 12\n type 0\n"), 256);
  auto glided = played("eq_band"), typed = played("eq_band"), byState = played("eq_band");
  glided->setPhysical(EqBand::Type, 0);
  glided->setPhysical(EqBand::DbGain, 12);
  EXPECT_NE(impulse_response(*glided, 256), expected);
  typed->setPhysical(EqBand::DbGain, 12);
  run_through(*typed, in);
  typed->setPhysical(EqBand::Type, 0);
  EXPECT_EQ(impulse_response(*typed, 256), expected);
  byState->loadState(" dbgain 12\n type 0\n}\n");
  EXPECT_EQ(impulse_response(*byState, 256), expected);
  // After the glide the gained shelf stands.
  EXPECT_NEAR(db_at(*glided, 20), 12, 0.4);
}

TEST(MagicEq, CutsOnlyTheLowsAndBoostsBothEnds) {
  for (const char* order : {" order 1\n", " order 0\n"}) {
    auto cut = loaded("magic_eq", std::string(" dbgain -6\n") + order);
    EXPECT_NEAR(db_at(*cut, 10), -6, 0.5) << order;
    EXPECT_NEAR(db_at(*cut, 18000), 0, 0.3) << order;
    auto boost = loaded("magic_eq", std::string(" dbgain 6\n") + order);
    EXPECT_NEAR(db_at(*boost, 10), 6, 0.5) << order;
    EXPECT_NEAR(db_at(*boost, 21000), 6, 0.5) << order;
    EXPECT_NEAR(db_at(*boost, 700), 0, 2.5) << order;  // between the shelves
  }
}

// Within one block the last change decides: an order change after a gain change jumps, a gain
// change after an order change glides.
TEST(MagicEq, TheLastChangeBeforeABlockDecidesTheJump) {
  const std::vector<float> expected =
      impulse_response(*loaded("magic_eq", " dbgain 9\n order 0\n"), 256);
  auto jumped = played("magic_eq"), glided = played("magic_eq");
  jumped->setPhysical(MagicEq::DbGain, 9);
  jumped->setPhysical(MagicEq::Order, 0);
  glided->setPhysical(MagicEq::Order, 0);
  glided->setPhysical(MagicEq::DbGain, 9);
  EXPECT_EQ(impulse_response(*jumped, 256), expected);
  EXPECT_NE(impulse_response(*glided, 256), expected);
}

TEST(Equalisers, NoNaNOrDenormalAtTheEdgesOfEveryRange) {
  const char* states[] = {" type 3\n order 5\n freq_coarse 18000\n q 19\n",
                          " type 4\n order 5\n freq_coarse 10\n q 0.025\n",
                          " type 5\n order 2\n freq_coarse 10\n freq_fine 0.97\n",
                          " type 2\n order 0\n dbgain 18\n freq_coarse 18000\n",
                          " type 0\n dbgain -18\n freq_coarse 10\n q 0.025\n"};
  for (const char* s : states) {
    auto rig = loaded("eq_band", s);
    const std::vector<float> out = run_through(*rig, noise(8192));
    EXPECT_TRUE(all_finite(out)) << s;
    const std::vector<float> tail = run_through(*rig, std::vector<float>(44100, 0.0f));
    for (float x : tail) ASSERT_TRUE(x == 0 || std::fabs(x) >= 1.17549435e-38f) << s;
  }
}

// Freq Coarse and Freq Fine at their tops ask for 18.5 kHz, past half of the low rates: the gain
// types hold their design below half the rate and stay stable at every Q and gain.
TEST(EqBand, GainTypesAtTheTopCornerStayStableAtLowRates) {
  const struct {
    const char* what;
    int type, q, gain;  // MIDI values
  } rows[] = {{"low shelf", 0, 64, 127}, {"peak", 1, 64, 127},     {"peak, narrowest", 1, 127, 127},
              {"peak, widest", 1, 0, 0}, {"high shelf", 2, 64, 127}, {"high shelf, cut", 2, 127, 0}};
  for (int rate : {8000, 16000, 22050}) {
    for (const auto& row : rows) {
      const std::string at = std::string(row.what) + " at " + std::to_string(rate) + " Hz";
      auto rig = class_rig("eq_band", rate);
      rig->setInt(EqBand::Type, row.type);
      rig->setInt(EqBand::Q, row.q);
      rig->setInt(EqBand::DbGain, row.gain);
      rig->setInt(EqBand::FreqCoarse, 127);
      rig->setInt(EqBand::FreqFine, 127);
      const std::vector<float> out = run_through(*rig, noise(rate));
      EXPECT_TRUE(all_finite(out)) << at;
      EXPECT_LT(peak_level(out), 64.0) << at;  // +18 dB on noise of 1
    }
  }
}

TEST(EffectEq3, BandsLiftAndCutTheirRangesOnly) {
  const Probe probes[] = {
      {"flat at DC", "", 10, 0},
      {"flat at the top", "", 21000, 0},
      {"low +20 dB at DC", " low_gain 10\n", 2, 20},
      {"low unity at the top", " low_gain 10\n", 20000, 0},
      {"high -20 dB at Nyquist", " high_gain 0.1\n", 22050, -20},
      {"high unity at DC", " high_gain 0.1\n", 5, 0},
      {"mid +20 dB at 800 Hz", " mid_gain 10\n", 800, 20},
      {"mid off-band", " mid_gain 10\n", 20, 0},
  };
  for (const Probe& p : probes) {
    auto rig = loaded("effect_eq_3", p.state);
    EXPECT_NEAR(db_at(*rig, p.frequency), p.db, 0.5) << p.what;
  }
  // Q 0.4: the band edges at -3 dB of the boost in dB lie about 2.7 octaves apart.
  auto mid = loaded("effect_eq_3", " mid_gain 10\n");
  const std::vector<double> edges = response_db(impulse_response(*mid), kRate, {300, 2130});
  EXPECT_NEAR(edges[0], edges[1], 1.5);
  EXPECT_LT(edges[0], 17);
}

TEST(EffectEq3, UnityGainsPassTheInput) {
  auto rig = class_rig("effect_eq_3", kRate);
  const std::vector<float> in = noise(4096);
  const std::vector<float> out = run_through(*rig, in);
  for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-5) << i;
}

TEST(EffectEq3, AGainChangeGlidesOnlyItsOwnBand) {
  auto glided = class_rig("effect_eq_3", kRate), jumped = class_rig("effect_eq_3", kRate);
  glided->setPhysical(EffectEq3::LowGain, 4);
  jumped->loadState(" low_gain 4\n}\n");
  EXPECT_NE(impulse_response(*glided, 8192), impulse_response(*jumped, 8192));
  // Once the glide is over the low band lifts 12 dB; the mid and high bands stay flat.
  const std::vector<double> db =
      response_db(impulse_response(*glided), kRate, {5, 800, 20000});
  EXPECT_NEAR(db[0], 20 * std::log10(4.0), 0.3);
  EXPECT_NEAR(db[1], 0, 1.5) << "the low shelf's tail only";
  EXPECT_NEAR(db[2], 0, 0.1);
}

// At the lowest rates a creation text gives, 6400 Hz lies at or past half the rate: the high
// shelf holds its corner below it, stays stable and still lifts or cuts the top of the band.
TEST(EffectEq3, AtLowRatesTheHighShelfStaysBelowHalfTheRate) {
  for (int rate : {8000, 8822, 11025, 12000, 12800}) {
    for (float gain : {0.1f, 1.0f, 10.0f}) {
      const std::string at = std::to_string(rate) + " Hz, gain " + std::to_string(gain);
      auto played = class_rig("effect_eq_3", rate);
      played->setPhysical(EffectEq3::HighGain, gain);
      const std::vector<float> out = run_through(*played, noise(rate));
      EXPECT_TRUE(all_finite(out)) << at;
      EXPECT_LT(peak_level(out), 20.0) << at;
      // Half the rate moves by the whole gain; just below it, the gain's way by at least half.
      auto measured = class_rig("effect_eq_3", rate);
      ASSERT_EQ(measured->loadState(" high_gain " + std::to_string(gain) + "\n}\n"), 0);
      const std::vector<double> db =
          response_db(impulse_response(*measured), rate, {0.5 * rate, 0.45 * rate});
      const double whole = 20 * std::log10(gain);
      EXPECT_NEAR(db[0], whole, 0.5) << at;
      EXPECT_NEAR(db[1], 0.75 * whole, std::fabs(whole) / 4 + 0.5) << at;
    }
  }
}

class EqualiserState : public ::testing::TestWithParam<StateCase> {};

TEST_P(EqualiserState, MessagesAndStateTextRoundTrip) { expect_state_round_trip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Types, EqualiserState,
    ::testing::Values(StateCase{"eq_band", EqBand::DbGain, -7, " dbgain -7\n"},
                      StateCase{"eq_band", EqBand::FreqCoarse, 440, " freq_coarse 440\n"},
                      StateCase{"eq_band", EqBand::Q, 2.5f, " q 2.5\n"},
                      StateCase{"eq_band", EqBand::Type, 4, " type 4\n"},
                      StateCase{"eq_band", EqBand::Order, 5, " order 5\n"},
                      StateCase{"magic_eq", MagicEq::DbGain, 6, " dbgain 6\n"},
                      StateCase{"magic_eq", MagicEq::Order, 0, " order 0\n"},
                      StateCase{"effect_eq_3", EffectEq3::MidGain, 2.5f, " mid_gain 2.5\n"},
                      StateCase{"effect_eq_3", EffectEq3::HighGain, 0.5f, " high_gain 0.5\n"}));

}  // namespace
