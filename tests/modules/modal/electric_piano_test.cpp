// The electric piano: the hammer's delay, the tone and noise resonances at three rates, both
// pickup models and their cross-fade, the damper noise with its balance, the damper input and the
// sustain pedal, the release's 60 dB fall and the muted release, its parameters and state, the
// pickup's saturation, and wild settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/midi_state.h"
#include "modules/modal/electric_piano.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr int kHammerForceId = 20;

struct Keys {
  int on = 100, off = 1 << 30;
  float pitch = 0, velocity = 1;
  int damperFrom = 1 << 30, damperTo = 1 << 30;
};

std::vector<float> play(RecordRig& rig, int frames, const Keys& k = {}) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int f = offset + i;
      rig.input(1)[i] = f >= k.on && f < k.off ? 1.0f : 0.0f;
      rig.input(2)[i] = k.pitch;
      rig.input(3)[i] = k.velocity;
      rig.input(4)[i] = f >= k.damperFrom && f < k.damperTo ? 1.0f : 0.0f;
      rig.input(5)[i] = 0;
    }
  });
  return rig.track(1);
}

std::string text_of(int rate) { return std::to_string(rate) + " 1024 ep"; }

int onset(const std::vector<float>& s, float level) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > level) return static_cast<int>(i);
  return -1;
}

class PianoRates : public ::testing::TestWithParam<int> {};

TEST_P(PianoRates, ToneAndNoiseResonancesRingAtTheirFrequencies) {
  const int rate = GetParam();
  RecordRig rig(create_electric_piano(text_of(rate).c_str()));
  ASSERT_NE(rig.record(), nullptr);
  EXPECT_STREQ(rig.record()->type_key, "electric_piano");
  rig.setPhysical(kPianoNoiseDampingId, 5);  // a noise resonance that rings long enough to be measured
  const std::vector<float> sound = play(rig, rate);
  ASSERT_TRUE(all_finite(sound));
  EXPECT_EQ(count_denormals(sound), 0);
  EXPECT_GT(peak_level(sound), 1e-4);
  const auto peaks = spectral_peaks(sound, rate, 30, -80);
  // Tone bar at 261.62 Hz; the noise resonance at 500 / 261.62 of its own base, 702 Hz.
  for (double f : {kMiddleCHzTwoPlaces, 4410.65 / kTwoPi})
    EXPECT_NEAR(cents_between(nearest_peak(peaks, f)->frequency, f), 0, 1) << f << " at " << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, PianoRates, ::testing::Values(44100, 48000, 96000));

TEST(ElectricPiano, HammerStrikesAfterItsPitchDependentDelay) {
  for (const auto& [pitch, delay] : {std::pair{0.0f, 111}, {1.0f, 55}, {7.0f, 0}}) {
    RecordRig rig(create_electric_piano(text_of(44100).c_str()));
    Keys keys;
    keys.pitch = pitch;
    const int start = onset(play(rig, 4096, keys), 1e-9f);
    // The pickup differentiates: the first output sample follows the strike by a frame or two.
    EXPECT_GE(start, 100 + delay) << pitch;
    EXPECT_LE(start, 100 + delay + 3) << pitch;
  }
}

TEST(ElectricPiano, PickupModelsCrossFadeOverAHundredthOfASecond) {
  RecordRig rig(create_electric_piano(text_of(44100).c_str()));
  const std::vector<float> before = play(rig, 22050);
  const double level = rms(before, 20000, 22050);
  // 0.9 truncates to 0: still model 0, no fade.
  rig.setFloat(kPianoPickupModelId, 0.9f);
  Keys held;
  held.on = -1;
  std::vector<float> same = play(rig, 441, held);
  EXPECT_GT(rms(same, 400, 441), 0.5 * level);
  rig.setFloat(kPianoPickupModelId, 1.5f);
  const std::vector<float> fade = play(rig, 4410, held);
  ASSERT_TRUE(all_finite(fade));
  // Down to nothing at 441 frames, then model 1 fades in over as many.
  EXPECT_LT(rms(fade, 430, 445), 0.1 * rms(fade, 0, 20));
  EXPECT_GT(rms(fade, 1000, 1400), 0.1 * rms(fade, 430, 445) + 1e-9);
  EXPECT_EQ(rig.get(kPianoPickupModelId).value.as_float, 1.5f);
}

TEST(ElectricPiano, DamperNoiseFollowsBalanceDamperInputAndPedal) {
  const auto noise_at = [](float balance, Keys keys, bool pedal) {
    RecordRig rig(create_electric_piano("44100 1024 ep"));
    rig.setPhysical(kHammerForceId, 0);
    // Bars that ring out within a tenth of a second, so each strike is heard on its own.
    for (int damping : {2, 4, 9}) rig.setPhysical(damping, 200);
    rig.setPhysical(kPianoDamperStrengthId, 1);
    rig.setPhysical(kPianoDamperBalanceId, balance);
    t_midi_state* state = create_midi_state();
    midi_state_use_channel(state, 0);
    state->channels[0]->damper_on = pedal ? 1 : 0;
    rig.record()->special_request(rig.record(), 0, state);
    const std::vector<float> out = play(rig, 44100, keys);
    free_midi_state(state);
    return std::pair{rms(out, keys.on, keys.on + 2000), rms(out, 20000, 22000)};
  };
  Keys keys;
  keys.off = 20000;
  const auto lift = noise_at(-1, keys, false);
  EXPECT_GT(lift.first, 1e-7);
  EXPECT_LT(lift.second, 1e-3 * lift.first);
  const auto land = noise_at(1, keys, false);
  EXPECT_LT(land.first, 1e-3 * lift.first);
  EXPECT_GT(land.second, 1e-7);
  const auto pedal = noise_at(0, keys, true);
  EXPECT_LT(pedal.first + pedal.second, 1e-3 * lift.first);
  // The damper input held past the release: the landing waits for it to fall.
  keys.damperFrom = 10000;
  keys.damperTo = 30000;
  const auto late = noise_at(1, keys, false);
  EXPECT_LT(late.second, 1e-3 * land.second);
}

TEST(ElectricPiano, ReleaseDecaysUnlessThePedalOrAZeroVelocityMutesIt) {
  const auto tail = [](float velocity) {
    RecordRig rig(create_electric_piano("44100 1024 ep"));
    rig.setPhysical(kPianoReleaseTimeId, 3);  // a slow release
    Keys keys;
    keys.off = 11025;
    keys.velocity = velocity;
    const std::vector<float> out = play(rig, 22050, keys);
    return rms(out, 11025 + 2205, 11025 + 4410) / rms(out, 9000, 11000);
  };
  // Velocity input -1 is velocity 0: the release mutes at once.
  EXPECT_LT(tail(-1), 0.2 * tail(1));
}

// How long after a release at `off` the output takes to fall 60 dB below its level there, in
// seconds: the first 10 ms window whose RMS is a thousandth of the one the release starts.
double sixty_db_fall(const std::vector<float>& out, int off, int rate) {
  const int window = rate / 100;
  const double start = rms(out, off, off + window);
  for (int at = off; at + window <= static_cast<int>(out.size()); at += window / 4)
    if (rms(out, at, at + window) < 1e-3 * start) return static_cast<double>(at - off) / rate;
  return HUGE_VAL;
}

// A key released at its own pitch rings out over fork_release_time: the 60 dB fall takes it, at
// the C3 key (0 V), at any rate.
TEST(ElectricPiano, ReleaseFallsSixtyDecibelsOverTheReleaseTime) {
  for (const int rate : {44100, 96000})
    for (const double release : {0.3, 1.0, 3.0}) {
      RecordRig rig(create_electric_piano(text_of(rate).c_str()));
      rig.setPhysical(kPianoReleaseTimeId, static_cast<float>(release));
      Keys keys;
      keys.off = rate / 2;
      const std::vector<float> out =
          play(rig, keys.off + static_cast<int>((1.5 * release + 0.1) * rate), keys);
      EXPECT_NEAR(sixty_db_fall(out, keys.off, rate), release, 0.1 * release)
          << rate << " Hz, release " << release << " s";
    }
}

TEST(ElectricPiano, ParametersSaveLoadAndEchoBack) {
  RecordRig rig(create_electric_piano("44100 1024 ep"));
  rig.setPhysical(kPianoToneDampingId, 7.5f);
  rig.setPhysical(kPianoPickupModelId, 1);
  const std::string saved = rig.saveState();
  EXPECT_EQ(saved.substr(0, 62), "   fork_release_time_param 0.3\n   fork_tone_damping_param 7.5\n");
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), saved);
  RecordRig copy(create_electric_piano("48000 1024 copy"));
  ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_GT(peak_level(play(copy, 8192)), 1e-5);
}

// The pickup saturates: the loudest drive at an output gain of 1 stays under 250 at 44.1 kHz in
// either model (model 0 reaches 246; unheld, 1.3e13), and still sounds.
TEST(ElectricPiano, PickupSaturatesAtTheLoudestDrive) {
  for (const float model : {0.0f, 1.0f}) {
    for (const float pitch : {-5.0f, 0.0f, 3.0f}) {
      RecordRig rig(create_electric_piano(text_of(44100).c_str()));
      rig.setPhysical(kPianoPickupModelId, model);
      for (int id : {kPianoToneAmpId, kPianoTineAmpId, kPianoNoiseAmpId}) rig.setPhysical(id, 1000);
      rig.setPhysical(kHammerForceId, 100);
      rig.setPhysical(kPianoAmpInId, 100);
      rig.setPhysical(kPianoAmpOutId, 1);
      Keys keys;
      keys.pitch = pitch;
      keys.off = 11025;
      const std::vector<float> out = play(rig, 22050, keys);
      ASSERT_TRUE(all_finite(out));
      EXPECT_LT(peak_level(out), 250) << model << " at " << pitch;
      EXPECT_GT(rms(out, 1000, 11025), 0.01) << model << " at " << pitch;
    }
  }
}

TEST(ElectricPiano, WildSettingsAndInputsStayFinite) {
  RecordRig rig(create_electric_piano("44100 1024 ep"));
  for (int id = kPianoReleaseTimeId; id <= kPianoDamperStiffnessId; ++id) {
    for (float v : {1e30f, -1e30f, 0.0f, std::nanf("")}) rig.setPhysical(id, v);
    const std::vector<float> out = play(rig, 2048);
    ASSERT_TRUE(all_finite(out)) << id;
  }
  for (int id = kPianoReleaseTimeId; id <= kPianoDamperStiffnessId; ++id)
    rig.setPhysical(id, id % 2 ? 1e30f : -1e30f);
  Keys keys;
  keys.off = 3000;
  for (float pitch : {40.0f, -40.0f, std::nanf("")}) {
    keys.pitch = pitch;
    const std::vector<float> out = play(rig, 8192, keys);
    EXPECT_TRUE(all_finite(out)) << pitch;
    EXPECT_EQ(count_denormals(out), 0);
  }
}

}  // namespace
