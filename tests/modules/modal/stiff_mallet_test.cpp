// The stiff mallets: strikes on rising triggers, strike requests, switching off, parameter
// messages and the state block of both keys.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/state_text.h"
#include "modules/modal/stiff_mallet.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

struct MalletKey {
  const char* key;
  Creator create;
};

void PrintTo(const MalletKey& k, std::ostream* os) { *os << k.key; }

class StiffMallet : public ::testing::TestWithParam<MalletKey> {
protected:
  void SetUp() override {
    rig = std::make_unique<RecordRig>(GetParam().create("44100 1024 mallet"));
    // noise_amount at its lowest: the force is the bare pulse.
    rig->setInt(kMalletNoiseAmountId, 0);
  }
  // Renders a trigger that steps to each level at its frame (0 before), block by block;
  // `more` (frame, index in the block) may fill the modulation inputs.
  std::vector<float> render_trigger(int frames, const std::vector<std::pair<int, float>>& steps,
                                    const std::function<void(int, int)>& more = nullptr) {
    rig->clearTracks();
    rig->render(frames, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        float level = 0;
        for (auto [at, value] : steps)
          if (offset + i >= at) level = value;
        rig->input(1)[i] = level;
        if (more) more(offset + i, i);
      }
    });
    return rig->track(1);
  }
  // One strike at frame 10 from a freshly reset module: the reset starts its noise again.
  std::vector<float> fresh_strike(const std::function<void(int, int)>& more = nullptr) {
    rig->record()->reset(rig->record());
    return render_trigger(512, {{10, 1.0f}}, more);
  }
  std::unique_ptr<RecordRig> rig;
};

double window_rms(const std::vector<float>& s, int at) { return rms(s, at, at + 200); }

TEST_P(StiffMallet, StrikesOnlyOnRisingCrossingsOfTheThreshold) {
  // High at 100 (strike), held, low at 3000, high at 6000 (strike), then 0.1 exactly at 9000
  // after a dip (no strike, no re-arm), then high at 12000 (strike, since the dip re-armed).
  const auto out = render_trigger(15000, {{100, 1.0f}, {3000, 0.0f}, {6000, 1.0f}, {7000, 0.0f},
                                          {9000, 0.1f}, {12000, 1.0f}});
  const double struck = window_rms(out, 100);
  EXPECT_GT(struck, 1e-4);
  EXPECT_NEAR(window_rms(out, 6000) / struck, 1.0, 1e-3);
  EXPECT_LT(window_rms(out, 2000), struck * 1e-3);
  EXPECT_LT(window_rms(out, 9000), struck * 1e-3);
  EXPECT_NEAR(window_rms(out, 12000) / struck, 1.0, 1e-3);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
}

TEST_P(StiffMallet, StrengthScalesThePulse) {
  const double normal = window_rms(render_trigger(1000, {{10, 1.0f}}), 10);
  // A different stiffness must not matter for the ratio test below.
  rig->setInt(kMalletStiffnessId, 30);
  rig->setInt(kMalletStiffnessId, 80);
  rig->setInt(kMalletStrengthId, 127);  // strength 1
  rig->record()->reset(rig->record());
  const double strong = window_rms(render_trigger(1000, {{10, 1.0f}}), 10);
  EXPECT_GT(strong, 3 * normal);
}

TEST_P(StiffMallet, StrikeRequestStrikesWithoutATriggerOnlyWhileOn) {
  rig->setInt(kMalletStrikeRequestId, 1);
  EXPECT_GT(window_rms(render_trigger(300, {}), 0), 1e-4);
  EXPECT_EQ(rig->get(kMalletStrikeRequestId).value.as_int, 0);
  rig->setInt(kOnOffParameterId, 0);
  rig->setInt(kMalletStrikeRequestId, 1);
  rig->setInt(kOnOffParameterId, 1);
  EXPECT_LT(window_rms(render_trigger(300, {}), 0), 1e-6);
}

TEST_P(StiffMallet, SwitchedOffClearsTheOutputOnceAndIgnoresTriggers) {
  std::fill(rig->output(1), rig->output(1) + 1024, 0.5f);
  rig->setInt(kOnOffParameterId, 0);
  EXPECT_EQ(rig->get(kOnOffParameterId).value.as_int, 0);
  const auto out = render_trigger(2048, {{10, 1.0f}});
  EXPECT_EQ(peak_level(out), 0.0);
  rig->setInt(kOnOffParameterId, 1);
  EXPECT_GT(window_rms(render_trigger(1000, {{10, 1.0f}}), 10), 1e-4);
}

TEST_P(StiffMallet, MessagesRoundTripOnTheMidiScale) {
  for (int id = kMalletStrengthId; id <= kMalletNoiseAmountModId; ++id)
    for (int value : {0, 2, 64, 127}) {
      rig->setInt(id, value);
      const bool choice = id == kMalletForceTypeId || id == kMalletNoiseTypeId;
      const int expected = choice ? std::min(value, 2) : value;
      const t_parameter_message message = rig->get(id);
      EXPECT_EQ(message.kind, 1);
      EXPECT_EQ(message.value.as_int, expected) << id << " " << value;
    }
  int result = 0;
  rig->get(kMalletStrikeRequestId + 1, &result);
  EXPECT_EQ(result, 1);
  // A text carries no value here, but the mallet takes it over and frees it.
  EXPECT_EQ(rig->sendOwnedText(kMalletStiffnessId, "500").owns_text, 0);
}

TEST_P(StiffMallet, StateTextRoundTripsAndLoadsOnOff) {
  rig->setInt(kMalletStiffnessId, 100);
  rig->setInt(kMalletNoiseFrequencyId, 20);
  rig->setInt(kMalletNoiseTypeId, 2);
  rig->setInt(kOnOffParameterId, 0);
  const std::string saved = rig->saveState();
  EXPECT_NE(saved.find("   stiffness                  "), std::string::npos) << saved;
  // Indentation, the name in a field of 28 characters, the value.
  EXPECT_NE(saved.find("\n   module_on_off              0\n"), std::string::npos) << saved;

  RecordRig copy(GetParam().create("44100 1024 copy"));
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  EXPECT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_EQ(copy.get(kOnOffParameterId).value.as_int, 0);
  ASSERT_EQ(writer.reports.size(), 13u);
  EXPECT_EQ(writer.reports.back().parameterId, kMalletStrikeRequestId);
}

// A creation text without an instance name gives an empty one; the record's state text, with
// its header "zub_mallet  version 1", still reads back.
TEST_P(StiffMallet, AMalletWithoutANameReadsItsOwnStateText) {
  RecordRig unnamed(GetParam().create("44100 1024"));
  RecordRig copy(GetParam().create("44100 1024"));
  for (RecordRig* rig : {&unnamed, &copy}) module_set_saved(rig->record(), 1);
  unnamed.setInt(kMalletStiffnessId, 100);
  std::ostringstream text;
  module_save_state_text(unnamed.record(), &text);
  std::istringstream back(text.str());
  EXPECT_EQ(module_load_state_text(copy.record(), &back), 0);
  EXPECT_EQ(copy.saveState(), unnamed.saveState());
}

TEST_P(StiffMallet, DamagedStateBlocksFailWithoutLooping) {
  EXPECT_EQ(rig->loadState(" stiffness 1000\n strenght"), -1);  // cut short: what came is kept
  EXPECT_EQ(rig->loadState(""), -1);
  EXPECT_EQ(rig->loadState(" unknown 5\n stiffness nan\n strenght 1e30\n}"), 0);
  EXPECT_EQ(rig->get(kMalletStrengthId).value.as_int, 127);  // held to its range
  const std::string saved = rig->saveState();
  EXPECT_NE(saved.find("stiffness                  1000\n"), std::string::npos) << saved;
}

TEST_P(StiffMallet, ModulationIsReadAtEachStrikesOwnSample) {
  rig->setInt(kMalletStrengthModId, 127);  // 3 octaves of strength per unit of input 2
  // Two strikes in one block; input 2 turns 1/3 (twice the height) between them.
  const auto out = render_trigger(256, {{10, 1.0f}, {80, 0.0f}, {150, 1.0f}}, [&](int frame, int i) {
    rig->input(2)[i] = frame >= 120 ? 1.0f / 3 : 0.0f;
  });
  EXPECT_NEAR(rms(out, 150, 250) / rms(out, 10, 110), 2.0, 0.02);
}

TEST_P(StiffMallet, ModulatedStiffnessStopsAtItsLimits) {
  rig->setInt(kMalletStiffnessModId, 127);  // 1.5 octaves of stiffness per unit of input 3
  // Stiffness 5000 Hz pushed to just past 20000 and far beyond; 500 Hz pushed far below 10.
  struct Row { int stiffnessMidi; float near, far; };
  for (Row row : {Row{127, 4.0f / 3, 100.0f}, Row{64, -20.0f, -100.0f}}) {
    rig->setInt(kMalletStiffnessId, row.stiffnessMidi);
    const auto atNear = fresh_strike([&](int, int i) { rig->input(3)[i] = row.near; });
    const auto atFar = fresh_strike([&](int, int i) { rig->input(3)[i] = row.far; });
    EXPECT_TRUE(all_finite(atFar));
    EXPECT_GT(peak_level(atFar), 1e-4) << row.far;
    EXPECT_EQ(atNear, atFar) << row.far;
  }
}

// The share of noise in the force: out = pulse * (1 - c + c * noise) is linear in c, so with one
// noise sequence the render at noise_amount 0 lies between those at -4 and +4 by its c.
TEST_P(StiffMallet, NoiseAmountZeroMixesItsKeysShare) {
  std::vector<float> out[3];
  const int midi[3] = {0, 64, 127};  // noise_amount -4, 0, +4
  for (int k = 0; k < 3; ++k) {
    rig->setInt(kMalletNoiseAmountId, midi[k]);
    out[k] = fresh_strike();
  }
  double along = 0, span = 0;
  for (size_t i = 0; i < out[0].size(); ++i) {
    const double full = out[2][i] - out[0][i];
    along += (out[1][i] - out[0][i]) * full;
    span += full * full;
  }
  const bool zub = std::string(GetParam().key) == "zub_mallet";
  const auto mv_mix = [](double u) { return std::pow(std::atan(u) / kPi + 0.5, 3); };
  const double low = zub ? 0.0 : mv_mix(-4), high = zub ? 1.0 : mv_mix(4);
  EXPECT_NEAR(low + along / span * (high - low), zub ? 0.25 : 0.125, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Keys, StiffMallet,
                         ::testing::Values(MalletKey{"zub_mallet", create_zub_mallet},
                                           MalletKey{"mv_mallet", create_mv_mallet}),
                         [](const auto& info) { return std::string(info.param.key); });

// Both keys strike with the same force at every rate: a pulse gain that followed the rate would
// ring a body 6.8 dB louder at 96 kHz than at 44.1 kHz.
TEST(StiffMalletKeys, PulseOfBothKeysIsTheSameAtEveryRate) {
  for (int rate : {44100, 48000, 96000}) {
    double level[2];
    for (int k = 0; k < 2; ++k) {
      const std::string text = std::to_string(rate) + " 1024 mallet";
      RecordRig rig((k == 0 ? create_zub_mallet : create_mv_mallet)(text.c_str()));
      rig.setInt(kMalletNoiseAmountId, 0);
      rig.render(512, 256, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) rig.input(1)[i] = offset + i >= 10 ? 1.0f : 0.0f;
      });
      level[k] = rms(rig.track(1), 0, 512);
    }
    EXPECT_NEAR(level[1] / level[0], 1.0, 3e-3) << rate;
  }
}

TEST(StiffMalletCreation, RefusesATextWithoutItsHead) {
  EXPECT_EQ(create_zub_mallet("no numbers here"), nullptr);
  EXPECT_EQ(create_mv_mallet(nullptr), nullptr);
  RecordRig rig(create_zub_mallet("48000 1024"));
  EXPECT_STREQ(rig.record()->type_key, "zub_mallet");
  EXPECT_STREQ(rig.record()->name, "");
}

}  // namespace
