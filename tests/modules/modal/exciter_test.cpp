// The mallet, its variant and the plectrum: strike timing and pulse shape, the messages and their
// read-back, the shared state block, and the values that must not reach a filter.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modular/module_creator.h"
#include "modules/modal/mallet.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/plectre.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// What the mallet and the plectrum read back: every message but the trigger.
constexpr int kReadBackIds[] = {kExciterCutoffId, kExciterStrengthId, kExciterMod1Id,
                                kExciterMod2Id, kExciterMod3Id};

// Trigger high from frame `edge` on (for `held` frames), input 2 at `stiffness`, others 0.
std::vector<float> trigger(RecordRig& rig, int frames, int edge = 10, float stiffness = 0,
                           int held = 1 << 30) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      rig.input(1)[i] = frame >= edge && frame < edge + held ? 1.0f : 0.0f;
      rig.input(2)[i] = stiffness;
      rig.input(3)[i] = 0;
      rig.input(4)[i] = 0;
    }
  });
  return rig.track(1);
}

// First frame whose output stands clear of the denormal guard's trickle.
int onset(const std::vector<float>& signal) {
  for (size_t i = 0; i < signal.size(); ++i)
    if (std::fabs(signal[i]) > 1e-12f) return static_cast<int>(i);
  return -1;
}

TEST(Mallet, StrikesAfterADelayThatTheStiffnessInputShortens) {
  const struct {
    float stiffness;
    int delay;
  } cases[] = {{0, 111}, {1, 55}, {7, 0}};
  for (const auto& c : cases) {
    RecordRig rig(create_mallet("44100 1024 500 1 hammer"));
    EXPECT_EQ(onset(trigger(rig, 2048, 10, c.stiffness)), 10 + c.delay) << c.stiffness;
  }
  // A trigger at exactly 0.1 neither arms nor strikes.
  RecordRig rig(create_mallet("44100 1024 500 1 hammer"));
  rig.clearTracks();
  rig.render(2048, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = 0.1f;
  });
  EXPECT_EQ(onset(rig.track(1)), -1);
}

TEST(Mallet, StifferMalletsGiveShorterPulses) {
  double previous = 1e9;
  for (int cutoff : {200, 1000, 5000}) {
    RecordRig rig(create_mallet(("44100 1024 " + std::to_string(cutoff) + " 1 h").c_str()));
    const std::vector<float> pulse = trigger(rig, 4096);
    ASSERT_TRUE(all_finite(pulse));
    EXPECT_EQ(count_denormals(pulse), 0);
    // Frames from onset until the pulse falls below a tenth of its peak after it.
    const int start = onset(pulse);
    int top = start;
    for (int i = start; i < 4096; ++i)
      if (pulse[i] > pulse[top]) top = i;
    int end = top;
    while (end < 4095 && pulse[end] > 0.1 * pulse[top]) ++end;
    EXPECT_LT(end - start, previous) << cutoff;
    previous = end - start;
  }
}

TEST(Mallet, TriggerMessageStrikesAtTheNextBlockAndARetriggerNeedsALowTrigger) {
  RecordRig rig(create_mallet("44100 1024 500 1 hammer"));
  rig.setInt(kExciterTriggerId, 1);
  const std::vector<float> requested = trigger(rig, 1024, 1 << 30);
  EXPECT_EQ(onset(requested), 111);
  // Held high: one strike only.
  RecordRig held(create_mallet("44100 1024 2000 1 hammer"));
  const std::vector<float> once = trigger(held, 8192);
  EXPECT_LT(peak_level(std::vector<float>(once.begin() + 4096, once.end())),
            1e-3 * peak_level(once));
}

TEST(Mallet, GetAfterSetGivesBackTheMidiValueInBothVariants) {
  RecordRig plain(create_mallet("44100 1024 500 1 hammer"));
  RecordRig sf4(create_mallet_sf4("44100 1024 hammer"));
  ASSERT_NE(sf4.record(), nullptr);
  EXPECT_STREQ(sf4.record()->type_key, "mallet");
  for (RecordRig* rig : {&plain, &sf4})
    for (int id : kReadBackIds)
      for (int m : {0, 1, 37, 63, 64, 100, 127}) {
        rig->setInt(id, m);
        EXPECT_EQ(rig->get(id).value.as_int, m) << id << " " << m;
      }
  int result = 0;
  plain.get(kExciterTriggerId, &result);
  EXPECT_EQ(result, 1);
  sf4.setInt(kExciterMod1Id, 64);
  plain.setInt(kExciterMod1Id, 127);
  sf4.setInt(kExciterMod2Id, 127);
  const std::string a = sf4.saveState(), b = plain.saveState();
  EXPECT_NE(a.find(" mod1         1\n"), std::string::npos) << a;
  EXPECT_NE(a.find(" mod2         4\n"), std::string::npos) << a;
  EXPECT_NE(b.find(" mod1         4.88572\n"), std::string::npos) << b;
}

// The variant reads its rate first: its corner is the plain mallet's at the same stiffness.
TEST(Mallet, VariantPulseMatchesThePlainMalletAtFiveHundredHertz) {
  RecordRig plain(create_mallet("44100 1024 500 1 a"));
  RecordRig sf4(create_mallet_sf4("44100 1024 b"));
  EXPECT_EQ(trigger(plain, 2048), trigger(sf4, 2048));
}

TEST(Exciters, StateBlockHasItsLayoutRoundTripsAndReports) {
  for (ModuleCreator create : {create_mallet, create_plectre}) {
    RecordRig rig(create("44100 1024 812.5 0.75 ex"));
    rig.setInt(kExciterMod1Id, 64);
    const std::string saved = rig.saveState();
    EXPECT_EQ(saved.substr(0, 43), "   cutoff       812.5\n   strength     0.75\n");
    EXPECT_NE(saved.find("\n   mod1         1\n   mod2         0\n   mod3         0\n"),
              std::string::npos)
        << saved;
    RecordRig copy(create("48000 1024 100 0.1 copy"));
    EXPECT_EQ(load_and_report(copy, saved), (std::vector<int>{1, 2, 4, 5, 6}));
    EXPECT_EQ(copy.loadState(" cutoff 3\n mod1"), -1);
  }
}

TEST(Exciters, WildValuesNeverReachTheFilters) {
  for (ModuleCreator create : {create_mallet, create_plectre}) {
    RecordRig rig(create("44100 1024 500 1 ex"));
    ASSERT_EQ(rig.loadState(" cutoff -1e30 strength 1e38 mod1 1e38 mod2 nan mod3 -1e38\n}\n"), 0);
    for (float stiffness : {0.0f, 1e30f, -1e30f, std::nanf("")}) {
      const std::vector<float> out = trigger(rig, 4096, 10, stiffness, 300);
      EXPECT_TRUE(all_finite(out)) << stiffness;
      EXPECT_EQ(count_denormals(out), 0);
    }
    for (int id = 0; id <= 7; ++id) {
      rig.setFloat(id, std::nanf(""));
      rig.setFloat(id, 1e30f);
      rig.setFloat(id, -1e30f);
    }
    EXPECT_TRUE(all_finite(trigger(rig, 4096, 10, 3, 300)));
  }
  EXPECT_EQ(create_mallet("44100 1024 nan 1 m"), nullptr);
  EXPECT_EQ(create_plectre("44100 1024 500 inf p"), nullptr);
  EXPECT_EQ(create_mallet("44100 1024 500 p"), nullptr);
  EXPECT_EQ(create_mallet_sf4("44100 1024"), nullptr);
}

TEST(Plectre, PullsTowardItsTargetAndLetsGoAtEightyPercent) {
  RecordRig rig(create_plectre("44100 1024 8 1 pick"));
  const std::vector<float> pulse = trigger(rig, 4096, 10, 0, 5000);
  EXPECT_EQ(onset(pulse), 10);
  int release = 10;
  while (release < 4096 && pulse[release] != 0) ++release;
  // Rate 4.5323615 x 8 / 44100: about 1960 samples to 80 % of the target.
  EXPECT_NEAR(release - 10, 1960, 30);
  EXPECT_GT(pulse[release - 1], 0.79f);
  EXPECT_LE(pulse[release - 1], 0.81f);
  // Still held: no second pluck until the trigger falls.
  EXPECT_EQ(peak_level(std::vector<float>(pulse.begin() + release, pulse.end())), 0);
  rig.setInt(kExciterTriggerId, 1);
  EXPECT_EQ(onset(trigger(rig, 1024, 1 << 30)), 0);
}

TEST(Plectre, StiffnessMessagesAndAZeroStrength) {
  RecordRig rig(create_plectre("44100 1024 500 1 pick"));
  for (int id : kReadBackIds)
    for (int m : {1, 13, 37, 64, 127}) {
      rig.setInt(id, m);
      EXPECT_EQ(rig.get(id).value.as_int, m) << id << " " << m;
    }
  rig.setFloat(kExciterCutoffId, 0.05f);
  EXPECT_NE(rig.saveState().find(" cutoff       1\n"), std::string::npos);
  rig.setInt(kExciterStrengthId, 0);
  EXPECT_EQ(peak_level(trigger(rig, 2048)), 0);
}

// A stiffness, a spread or a low rate that asks for a rise faster than one sample: the pull's
// pole stays inside the unit circle, so a pluck toward any target, one it never reaches
// included, stays finite.
TEST(Plectre, TheFastestRisesStayBounded) {
  const struct {
    const char* what;
    int id;  // at MIDI 127 (0: every parameter)
    float in2, in3, in4;
  } rows[] = {{"mod 1, stiffness input up", kExciterMod1Id, 1, 0, 0},
              {"mod 2, stiffness input down", kExciterMod2Id, 0, -1, 0},
              {"every parameter, a negative target", 0, 1, -1, -1}};
  for (int rate : {8000, 16000, 44100}) {
    for (const auto& row : rows) {
      const std::string at = std::string(row.what) + " at " + std::to_string(rate) + " Hz";
      RecordRig rig(create_plectre((std::to_string(rate) + " 1024 3000 1 pick").c_str()));
      for (int id : kReadBackIds)
        if (row.id == 0 || id == row.id) rig.setInt(id, 127);
      rig.render(rate / 4, 256, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) {
          rig.input(1)[i] = (offset + i) / 100 % 2 == 0 ? 1.0f : 0.0f;
          rig.input(2)[i] = row.in2;
          rig.input(3)[i] = row.in3;
          rig.input(4)[i] = row.in4;
        }
      });
      EXPECT_TRUE(all_finite(rig.track(1))) << at;
      EXPECT_LT(peak_level(rig.track(1)), 1000.0) << at;
    }
  }
}

// Mallet and plectrum into the struck string: both make it sound at its pitch.
TEST(Exciters, StrikeAndPluckAStringAtItsPitch) {
  for (ModuleCreator create : {create_mallet, create_plectre}) {
    RecordRig exciter(create("44100 1024 3000 1 ex"));
    RecordRig body(create_string("44100 1024 1 220 1 0 11 0.2 0.1 s"));
    const std::vector<float> force = trigger(exciter, 44100, 10, 0, 2000);
    body.clearTracks();
    body.render(44100, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        body.input(1)[i] = 1;
        body.input(2)[i] = force[offset + i];
        body.input(3)[i] = 0;
      }
    });
    const std::vector<float>& sound = body.track(1);
    ASSERT_TRUE(all_finite(sound));
    const auto peaks = spectral_peaks(sound, 44100, 20, -60);
    EXPECT_NEAR(cents_between(nearest_peak(peaks, 220)->frequency, 220), 0, 1);
    EXPECT_GT(peak_level(sound), 1e-6);
  }
}

}  // namespace
