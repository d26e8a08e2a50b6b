// The noise mallet and the noise damper: one strike per trigger, the damper's attack and release
// strikes weighted by its balance and held back by the sustain pedal, messages, state blocks, the
// values that must stay finite, and noise that differs between voices yet repeats for the same record.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "modular/midi_state.h"
#include "modules/modal/noise_exciters.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Inputs per frame from fill(frame, input); every input not set is 0.
std::vector<float> drive(RecordRig& rig, int frames, const std::function<float(int, int)>& fill) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      for (int k = 1; k <= rig.record()->input_count; ++k) rig.input(k)[i] = fill(offset + i, k);
  });
  return rig.track(1);
}

double energy(const std::vector<float>& s, int begin, int end) { return rms(s, begin, end); }

TEST(NoiseMallet, StrikesOncePerTriggerWithARoughPulse) {
  RecordRig rig(create_noise_mallet("44100 1024 500 1 nm"));
  ASSERT_NE(rig.record(), nullptr);
  // Trigger high from 100 to 5000, again from 6000.
  const std::vector<float> out = drive(rig, 10000, [](int f, int k) {
    return k == 1 && ((f >= 100 && f < 5000) || f >= 6000) ? 1.0f : 0.0f;
  });
  ASSERT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
  EXPECT_LT(std::fabs(out[99]), 1e-12);
  EXPECT_GT(energy(out, 100, 400), 1e-3);
  EXPECT_LT(energy(out, 4500, 5000), 1e-3 * energy(out, 100, 400));
  EXPECT_GT(energy(out, 6000, 6300), 0.5 * energy(out, 100, 400));
  // The message strikes at the next block's first frame even with the trigger held.
  rig.setInt(kExciterTriggerId, 1);
  const std::vector<float> again = drive(rig, 512, [](int, int k) { return k == 1 ? 1.0f : 0.0f; });
  EXPECT_GT(energy(again, 0, 200), 0.5 * energy(out, 100, 400));
}

TEST(NoiseMallet, GetAfterSetAndTheStateBlock) {
  RecordRig rig(create_noise_mallet("44100 1024 500 1 nm"));
  for (int id : {kExciterCutoffId, kExciterStrengthId, kExciterMod1Id, kExciterMod2Id})
    for (int m : {0, 21, 63, 64, 127}) {
      rig.setInt(id, m);
      EXPECT_EQ(rig.get(id).value.as_int, m) << id << " " << m;
    }
  rig.setInt(kExciterCutoffId, 0);
  rig.setInt(kExciterStrengthId, 32);
  const std::string saved = rig.saveState();
  EXPECT_EQ(saved.substr(0, 39), "   cutoff       16\n   strength     0.5\n");
  RecordRig copy(create_noise_mallet("48000 1024 100 2 copy"));
  EXPECT_EQ(load_and_report(copy, saved), (std::vector<int>{1, 2, 4, 5}));
  // These two report even from a record the state text does not keep.
  RecordingWriter writer;
  copy.record()->saved = 0;
  copy.observe(&writer);
  ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(writer.reports.size(), 4u);
}

class NoiseDamper : public ::testing::Test {
protected:
  NoiseDamper() : rig(create_noise_damper("44100 1024 100 1 nd")), state(create_midi_state()) {}
  ~NoiseDamper() override { free_midi_state(state); }
  // Trigger high over [100, 2000), gate high over [gateFrom, 4000); answers the output.
  std::vector<float> play(int gateFrom = 1 << 30) {
    return drive(rig, 8000, [gateFrom](int f, int k) {
      if (k == 1) return f >= 100 && f < 2000 ? 1.0f : 0.0f;
      if (k == 2) return f >= gateFrom && f < 4000 ? 1.0f : 0.0f;
      return 0.0f;
    });
  }
  void pedal(bool down) {
    midi_state_use_channel(state, 0);
    state->channels[0]->damper_on = down ? 1 : 0;
    rig.record()->special_request(rig.record(), 0, state, 0);
  }
  RecordRig rig;
  t_midi_state* state;
};

TEST_F(NoiseDamper, AttackAndReleaseStrikesFollowTheBalance) {
  const struct {
    int balance;
    bool attack, release;
  } cases[] = {{0, true, false}, {127, false, true}, {64, true, true}};
  for (const auto& c : cases) {
    rig.record()->reset(rig.record());
    rig.setInt(kNoiseDamperBalanceId, c.balance);
    const std::vector<float> out = play();
    ASSERT_TRUE(all_finite(out));
    EXPECT_EQ(energy(out, 100, 600) > 1e-6, c.attack) << c.balance;
    EXPECT_EQ(energy(out, 2000, 2500) > 1e-6, c.release) << c.balance;
  }
  // Gate already high when the trigger rises: no attack; its fall, trigger low, releases.
  rig.record()->reset(rig.record());
  rig.setInt(kNoiseDamperBalanceId, 64);
  const std::vector<float> late = play(50);
  EXPECT_LT(energy(late, 100, 600), 1e-9);
  EXPECT_LT(energy(late, 2000, 2500), 1e-9);
  EXPECT_GT(energy(late, 4000, 4500), 1e-6);
}

TEST_F(NoiseDamper, SustainPedalHoldsBothStrikesBack) {
  rig.setInt(kNoiseDamperBalanceId, 64);
  EXPECT_EQ(rig.record()->supports_request(rig.record(), 0), 17);
  midi_state_select_channel(state, 0);
  pedal(true);
  EXPECT_EQ(rig.record()->supports_request(rig.record(), 0), 1);
  EXPECT_LT(peak_level(play()), 1e-9);
  pedal(false);
  EXPECT_GT(energy(play(), 100, 600), 1e-6);
}

TEST_F(NoiseDamper, GetAfterSetAndTheStateBlock) {
  for (int id : {kExciterCutoffId, kExciterStrengthId, kNoiseDamperBalanceId})
    for (int m : {0, 13, 63, 64, 127}) {
      rig.setInt(id, m);
      EXPECT_EQ(rig.get(id).value.as_int, m) << id << " " << m;
    }
  rig.setInt(kNoiseDamperBalanceId, 127);
  const std::string saved = rig.saveState();
  EXPECT_NE(saved.find("   balance      1\n"), std::string::npos) << saved;
  RecordRig copy(create_noise_damper("48000 1024 10 1 copy"));
  EXPECT_EQ(load_and_report(copy, saved), (std::vector<int>{1, 3, 2}));
}

TEST(NoiseExciters, WildValuesStayFinite) {
  for (auto create : {create_noise_mallet, create_noise_damper}) {
    RecordRig rig(create("44100 1024 500 1 n"));
    ASSERT_EQ(rig.loadState(" cutoff -1e38 strength 1e38 mod1 1e38 mod2 -1e38 balance 1e9\n}\n"),
              0);
    for (float wild : {1e30f, -1e30f, std::nanf("")}) {
      const std::vector<float> out = drive(rig, 4096, [wild](int f, int k) {
        return k == 1 || k == 2 ? ((f / 300) % 2 ? 1.0f : 0.0f) : wild;
      });
      EXPECT_TRUE(all_finite(out)) << wild;
      EXPECT_EQ(count_denormals(out), 0);
    }
  }
  EXPECT_EQ(create_noise_damper("44100 1024 100 p"), nullptr);
}

// Trigger pulses 200 frames long every 1000 frames.
float strike_train(int f, int k) { return k == 1 && f % 1000 < 200 ? 1.0f : 0.0f; }

using Creator = ModuleRecord* (*)(const char*);
constexpr Creator kNoiseCreators[] = {create_noise_mallet, create_noise_damper};

// Two voices struck together for a second; answers both outputs.
std::pair<std::vector<float>, std::vector<float>> strike_two(Creator create) {
  RecordRig a(create("44100 1024 500 1 a")), b(create("44100 1024 500 1 b"));
  std::vector<float> first = drive(a, 44100, strike_train);
  return {std::move(first), drive(b, 44100, strike_train)};
}

TEST(NoiseExciters, VoicesStruckTogetherPlayUnrelatedNoise) {
  for (Creator create : kNoiseCreators) {
    const auto [a, b] = strike_two(create);
    ASSERT_GT(rms(a, 0, 44100), 1e-4);
    EXPECT_LT(std::fabs(correlation(roughness(a), roughness(b))), 0.1);
  }
}

// A record made again in the same place (here: with the same name, outside any graph) plays the
// same noise, and so does a record that is reset: a second render repeats the first.
TEST(NoiseExciters, TheSameRecordMadeAgainOrResetPlaysTheSameNoise) {
  for (Creator create : kNoiseCreators) {
    RecordRig first(create("44100 1024 500 1 a"));
    const std::vector<float> played = drive(first, 44100, strike_train);
    RecordRig again(create("44100 1024 500 1 a"));
    EXPECT_EQ(drive(again, 44100, strike_train), played);
    first.record()->reset(first.record());
    EXPECT_EQ(drive(first, 44100, strike_train), played);
  }
}

}  // namespace
