// The wahs measured from rendered signals: where the filter's resonance sits (from impulse
// responses) at rest, moved by the input's envelope or swept by the LFO, the Q guard of the wide
// auto-wah, the faded on/off, the multi-effect's settings, the limits and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/parameter.h"
#include "modules/analog/modulation/wahs.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace wahs_test {
namespace {

constexpr double kRate = 44100;

// The resonance of the filter while `level` holds the input (after a settling time): the
// strongest frequency of an impulse's response, the response being the difference of a run with
// the impulse and one without.
double resonance_at(ModuleRecord* (*make)(const char*), const std::string& state, int audio,
                    const std::function<float(int)>& level, int settle = 20000) {
  std::vector<float> runs[2];
  for (int k = 0; k < 2; ++k) {
    RecordRig rig(make("44100 1024 w"));
    EXPECT_EQ(rig.loadState(state + " }"), 0);
    rig.render(settle + 8192, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i)
        rig.input(audio)[i] = level(offset + i) + (k == 1 && offset + i == settle ? 1.0f : 0.0f);
    });
    runs[k].assign(rig.track(1).begin() + settle, rig.track(1).end());
  }
  std::vector<float> response(runs[0].size());
  for (size_t n = 0; n < response.size(); ++n) response[n] = runs[1][n] - runs[0][n];
  const std::vector<SpectralPeak> peaks = spectral_peaks(response, kRate, 1);
  return peaks.empty() ? 0 : peaks[0].frequency;
}

float silence(int) { return 0.0f; }

TEST(AutoWah, AtRestTheFilterSitsAtTheCutoff) {
  for (const int type : {0, 1, 2, 5}) {
    const std::string state = "depth 0 filter_selector " + std::to_string(type);
    const double hz = resonance_at(create_auto_wah, state, 1, silence);
    EXPECT_NEAR(hz, 976, 976 * 0.05) << type;
  }
  // The RMS variant halves its cutoff: 486.3 Hz at silence, within its limits.
  EXPECT_NEAR(resonance_at(create_auto_wah_minus_20_db, "filter_selector 2", 1, silence), 486.31, 25);
}

TEST(AutoWah, TheEnvelopeMovesTheFrequency) {
  // A steady level of 0.5 and depth 1: an octave and a half of 2^(0.5) on types 1 to 4.
  const double hz = resonance_at(create_auto_wah, "depth 1 filter_selector 2 resonance 8", 1,
                                 [](int) { return 0.5f; });
  EXPECT_NEAR(hz, 976 * std::sqrt(2.0), 976 * std::sqrt(2.0) * 0.05);
  // Type 5: fc + 885 x depth x E.
  const double resonator = resonance_at(create_auto_wah, "depth 1 filter_selector 5", 1,
                                        [](int) { return 0.5f; });
  EXPECT_NEAR(resonator, 976 + 885 * 0.5, 60);
}

TEST(AutoWah, TheResonatorsStayFiniteWhereTheirQWouldReachZero) {
  for (const int type : {5, 6}) {
    for (const float level : {0.63f, 0.7f, 0.76f, 0.5f, 3.0f, 1e30f}) {
      RecordRig rig(create_auto_wah("44100 1024 w"));
      ASSERT_EQ(rig.loadState("filter_selector " + std::to_string(type) + " }"), 0);
      rig.render(44100, 512, [&](int offset, int count) {
        for (int i = 0; i < count; ++i)
          rig.input(1)[i] = level * (1 + 0.01f * std::sin(0.3f * (offset + i)));
      });
      EXPECT_TRUE(all_finite(rig.track(1))) << type << " " << level;
      if (level < 10) {
        EXPECT_LT(peak_level(rig.track(1)), 1000 * level) << type << " " << level;
      }
    }
  }
}

TEST(AutoWah, SwitchingFadesAndANewModuleFadesIn) {
  RecordRig rig(create_auto_wah("44100 1024 w"));
  rig.render(100, 100, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, 0.5f); });
  EXPECT_NEAR(rig.track(1)[0], 0.5f, 1e-3);  // from silence of the effect: the input itself
  rig.setInt(kOnOffParameterId, 0);
  rig.clearTracks();
  rig.render(4096, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin(0.07f * (offset + i));
  });
  EXPECT_EQ(rig.track(1)[3000], std::sin(0.07f * 3000));  // after 50 ms a copy
}

TEST(AutoWah, TheMultiEffectSettingsLoadAsListed) {
  struct Setting { ModuleRecord* (*make)(const char*); const char* text; };
  const Setting settings[] = {
      {create_auto_wah, "   on_off 1\n   cutoff 400\n   resonance 4.21163\n   depth 4\n"
                        "   env_follow_freq 20\n   filter_selector 0\n"},
      {create_auto_wah_minus_20_db, "   on_off 1\n   cutoff 972.6\n   resonance 4.21163\n   depth 1\n"
                                    "   env_follow_freq 20\n   filter_selector 5\n"},
      {create_auto_wah_minus_20_db, "   on_off 1\n   cutoff 972.6\n   resonance 4.21163\n   depth 1\n"
                                    "   env_follow_freq 20\n   filter_selector 6\n"}};
  for (const Setting& s : settings) {
    RecordRig rig(s.make("44100 1024 fx"));
    ASSERT_EQ(rig.loadState(std::string(s.text) + "}"), 0);
    EXPECT_EQ(rig.saveState(), s.text);
    rig.render(20000, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin(0.05f * (offset + i));
    });
    EXPECT_TRUE(all_finite(rig.track(1)));
  }
}

TEST(AutoWah, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  for (const auto make : {create_auto_wah, create_auto_wah_minus_20_db}) {
    RecordRig rig(make("44100 1024 w"));
    for (const float v : {1e30f, -1e30f, 0.0f}) {
      for (int id = kAutoWahCutoffId; id <= kAutoWahFilterId; ++id) rig.setPhysical(id, v);
      rig.render(10000, 512, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin(0.05f * (offset + i));
      });
      EXPECT_TRUE(all_finite(rig.track(1))) << v;
    }
    EXPECT_EQ(count_denormals(rig.track(1)), 0);
    RecordRig other(make("44100 1024 w"));
    for (int id = kAutoWahCutoffId; id <= kAutoWahFilterId; ++id)
      other.setInt(id, 17 * id % 128);
    expect_parameters_round_trip(other, make("44100 1024 w"));
  }
}

TEST(Wah, AtDepthZeroTheFilterSitsAtTheCutoff) {
  for (const int type : {0, 2, 5}) {
    const double hz = resonance_at(create_wah, "depth 0 filter_selector " + std::to_string(type), 3, silence);
    EXPECT_NEAR(hz, 976, 976 * 0.05) << type;
  }
}

TEST(Wah, TheLfoSweepsTheFilterAtItsSpeed) {
  // Type 0 swings between fc 2^-1.17 and fc 2^1.17: a sine near the top passes once a cycle.
  RecordRig rig(create_wah("44100 1024 w"));
  rig.render(4 * 44100, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      rig.input(3)[i] = static_cast<float>(
          std::sin(2 * kPi * 976 * std::pow(2, 1.0) * (offset + i) / kRate));
  });
  const std::vector<double> level = rms_windows(rig.track(1), 441);
  int best = 0;
  double best_match = -1e30;
  for (int lag = 25; lag <= 75; ++lag) {
    double match = 0;
    for (size_t k = 100; k + lag < level.size(); ++k) match -= std::fabs(level[k] - level[k + lag]);
    if (match > best_match) best_match = match, best = lag;
  }
  EXPECT_NEAR(best * 441.0, 22050, 441);  // speed 120: 2 Hz
  double lo = 1e9, hi = 0;
  for (size_t k = 100; k < level.size(); ++k) lo = std::min(lo, level[k]), hi = std::max(hi, level[k]);
  EXPECT_GT(hi, 10 * lo);  // it passes the sine, then leaves it
}

TEST(Wah, TheMultiEffectSettingsLoadAndTheStateRoundTrips) {
  for (const char* text :
       {"   on_off 1\n   cutoff 600\n   resonance 4.21163\n   depth 0.6\n   sync_index 0\n"
        "   speed 120\n   filter_selector 0\n",
        "   on_off 1\n   cutoff 600\n   resonance 0.5\n   depth 0.6\n   sync_index 0\n"
        "   speed 60\n   filter_selector 4\n",
        "   on_off 1\n   cutoff 972.6\n   resonance 4.21163\n   depth 0.6\n   sync_index 0\n"
        "   speed 120\n   filter_selector 5\n"}) {
    RecordRig rig(create_wah("44100 1024 fx"));
    ASSERT_EQ(rig.loadState(std::string(text) + "}"), 0);
    EXPECT_EQ(rig.saveState(), text);
    for (int id = kWahCutoffId; id <= kWahFilterId; ++id) rig.setPhysical(id, 1e30f);
    rig.render(20000, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) rig.input(3)[i] = std::sin(0.05f * (offset + i)), rig.input(1)[i] = 1e30f;
    });
    EXPECT_TRUE(all_finite(rig.track(1)));
  }
  RecordRig other(create_wah("44100 1024 w"));
  for (int id = kWahCutoffId; id <= kWahFilterId; ++id) other.setInt(id, 13 * id);
  expect_parameters_round_trip(other, create_wah("44100 1024 w"));
}

// A full-scale 25 Hz square on the signal, the controls as made or all at their tops: between its
// edges the filter rings down to nothing, and its output reaches 0 without passing through the
// denormal range, where every operation of the host's mix costs a hundredfold.
TEST(Wahs, AHeldSquareRingsDownWithoutDenormals) {
  struct Case {
    ModuleRecord* (*make)(const char*);
    bool tops;
    int rate;
  };
  const Case cases[] = {{create_auto_wah, false, 22050}, {create_auto_wah, false, 96000},
                        {create_auto_wah_minus_20_db, true, 8000}, {create_wah, true, 16000}};
  for (const Case& c : cases) {
    RecordRig rig(c.make((std::to_string(c.rate) + " 1024 w").c_str()));
    if (c.tops)
      for (t_parameter_entry* e = rig.record()->parameters->first; e; e = e->next)
        rig.setInt(e->parameter->getId(), 127);
    const int audio = rig.record()->input_count;  // the last input on both kinds
    rig.render(c.rate, 1024, [&](int offset, int count) {
      for (int k = 1; k <= rig.record()->input_count; ++k)
        for (int i = 0; i < count; ++i)
          rig.input(k)[i] = k == audio ? ((offset + i) * 50 / c.rate % 2 ? 1.0f : -1.0f) : 0.0f;
    });
    EXPECT_EQ(count_denormals(rig.track(1)), 0) << c.rate << (c.tops ? " at the tops" : "");
    EXPECT_TRUE(all_finite(rig.track(1))) << c.rate;
  }
}

}  // namespace

}  // namespace wahs_test
