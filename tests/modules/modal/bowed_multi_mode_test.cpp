// The bowed modal core: silent until bow force and velocity are set, a bowed string that keeps
// sounding at its pitch under a steady bow, messages, the state text and wild values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/multi_mode.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

// A steady bow: velocity input 1, force input 1, pitch 0.
std::vector<float> bow(RecordRig& rig, int frames, float velocity = 1, float force = 1) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = velocity;
      rig.input(2)[i] = force;
      rig.input(3)[i] = 0;
    }
  });
  return rig.track(1);
}

class BowedString : public ::testing::Test {
protected:
  BowedString() : rig(create_bowed_string("44100 1024 1 261.62 1 0 11 0.13 0.13 bow")) {}
  // The settings that make it speak: a damping message computes the bank.
  void play() {
    rig.setInt(kMultiModeDampFreqId, 32);
    rig.setInt(kBowedForceId, 64);
    rig.setInt(kBowedVelocityId, 64);
  }
  RecordRig rig;
};

TEST_F(BowedString, SilentUntilForceAndVelocityAreSet) {
  ASSERT_NE(rig.record(), nullptr);
  EXPECT_STREQ(rig.record()->type_key, "bowed_multi_mode");
  EXPECT_LT(peak_level(bow(rig, 8192)), 1e-15);
  rig.setInt(kMultiModeDampFreqId, 32);
  EXPECT_LT(peak_level(bow(rig, 8192)), 1e-15);
  rig.setInt(kBowedForceId, 64);
  EXPECT_LT(peak_level(bow(rig, 8192)), 1e-15);
}

TEST_F(BowedString, SelfOscillatesAtItsPitchUnderASteadyBow) {
  play();
  bow(rig, 22050);
  const std::vector<float> sound = bow(rig, 44100);
  ASSERT_TRUE(all_finite(sound));
  EXPECT_EQ(count_denormals(sound), 0);
  // It keeps its level: a sustained tone, not a decaying one.
  EXPECT_GT(rms(sound, 0, 4410), 1e-5);
  EXPECT_NEAR(rms(sound, 39690, 44100) / rms(sound, 0, 4410), 1, 0.2);
  const auto peaks = spectral_peaks(sound, 44100, 20, -60);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, kMiddleCHzTwoPlaces)->frequency, kMiddleCHzTwoPlaces), 0, 5);
  // Its strongest partials are harmonics of that pitch: the string speaks as one periodic tone.
  for (int k = 0; k < 5; ++k) {
    const double harmonic = std::round(peaks[k].frequency / kMiddleCHzTwoPlaces);
    EXPECT_NEAR(cents_between(peaks[k].frequency, harmonic * kMiddleCHzTwoPlaces), 0, 5) << peaks[k].frequency;
  }
  // Lifting the bow lets it ring out.
  const std::vector<float> lifted = bow(rig, 44100, 0, 0);
  EXPECT_LT(rms(lifted, 39690, 44100), 0.05 * rms(sound, 0, 4410));
}

// A reset (All Sound Off, a restored state) leaves a bowed string at rest, as a new one.
TEST_F(BowedString, AResetLeavesItAtRest) {
  play();
  ASSERT_GT(rms(bow(rig, 22050), 17640, 22050), 1e-5);
  rig.record()->reset(rig.record());
  EXPECT_LT(peak_level(bow(rig, 4410, 0, 0)), 1e-15);
}

TEST_F(BowedString, GetAfterSetGivesBackTheMidiValue) {
  const int ids[] = {kMultiModeAmplitudeId,  kMultiModeDampingId, kMultiModeDampFreqId,
                     kMultiModeModulationId, kBowedForceId,       kBowedVelocityId,
                     kBowedNoiseId,          kBowedAmpFreqId,     kBowedFreqDevId};
  for (int id : ids)
    for (int m : {0, 37, 63, 64, 127}) {
      rig.setInt(id, m);
      EXPECT_EQ(rig.get(id).value.as_int, m) << id << " " << m;
    }
  int result = 0;
  rig.get(11, &result);
  EXPECT_EQ(result, 1);
}

TEST_F(BowedString, StateTextHasItsLayoutRoundTripsAndReports) {
  rig.setInt(kBowedForceId, 64);
  rig.setInt(kBowedVelocityId, 90);
  rig.setInt(kBowedNoiseId, 10);
  const std::string saved = rig.saveState();
  EXPECT_EQ(saved,
            "   damping      4\n   damp_freq    0\n   amp_freq     0\n   amplitude    1\n"
            "   modulation   1\n   freq_dev     0.2\n   force        300\n   velocity     0.5\n"
            "   noise        46.875\n");
  RecordRig copy(create_bowed_plate("48000 1024 1 1 300 2 9 0.5 0.5 0.5 0.5 copy"));
  EXPECT_EQ(load_and_report(copy, saved), (std::vector<int>{3, 4, 10, 1, 6, 7, 8, 9}));
  EXPECT_EQ(copy.loadState(" force 2\n velocity"), -1);
}

TEST_F(BowedString, WildBowsAndValuesLeaveItFinite) {
  play();
  rig.setInt(kBowedNoiseId, 127);
  rig.setInt(kBowedForceId, 127);
  std::vector<float> sound = bow(rig, 8192, 1e30f, 1e30f);
  EXPECT_TRUE(all_finite(sound));
  sound = bow(rig, 8192, std::nanf(""), std::nanf(""));
  EXPECT_TRUE(all_finite(sound));
  ASSERT_EQ(rig.loadState(" force 1e38 noise 1e38 velocity -1e38 damping -1 amplitude inf\n}\n"),
            0);
  sound = bow(rig, 44100, 1, 100);
  EXPECT_TRUE(all_finite(sound));
  EXPECT_EQ(count_denormals(sound), 0);
}

// The five bowed bodies at their catalogue defaults, under a pitch that jumps at random every
// frame (a pitch the bank tracks every 22 frames), at the rates above the one it was first
// tuned at.
struct BowedBody {
  ModuleRecord* (*create)(const char*);
  const char* text;  // after the rate
};
constexpr BowedBody kBowedBodies[] = {
    {create_bowed_string, " 1024 1 261.62 10 0 11 0.2 0.2 body"},
    {create_bowed_beam, " 1024 1 261.62 10 11 0.2 0.2 body"},
    {create_bowed_marimba, " 1024 1 261.62 10 11 0.2 0.2 body"},
    {create_bowed_membrane, " 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 body"},
    {create_bowed_plate, " 1024 1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 body"}};

// One second of bow (velocity and force inputs 1) under the jumping pitch, then one at rest.
std::vector<float> bow_moving(RecordRig& rig, int rate) {
  uint32_t seed = 12345;
  rig.clearTracks();
  rig.render(2 * rate, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const bool bowing = offset + i < rate;
      rig.input(1)[i] = bowing ? 1.0f : 0.0f;
      rig.input(2)[i] = bowing ? 1.0f : 0.0f;
      rig.input(3)[i] = bowing ? static_cast<float>(seed >> 8) / 16777216.0f - 0.5f : 0.0f;
    }
  });
  return rig.track(1);
}

class BowedRates : public ::testing::TestWithParam<int> {};

// A moving pitch once pumped the ringing modes up with no bow at all (to inf at 96 kHz), and a
// record loaded from the saved text played at another level.
TEST_P(BowedRates, MovingPitchNeitherExcitesNorRunsAwayAndAReloadPlaysTheSame) {
  const int rate = GetParam();
  for (const BowedBody& body : kBowedBodies) {
    const std::string text = std::to_string(rate) + body.text;
    for (bool bowed : {false, true}) {
      RecordRig rig(body.create(text.c_str()));
      ASSERT_NE(rig.record(), nullptr) << text;
      if (bowed) {
        rig.setInt(kBowedForceId, 64);
        rig.setInt(kBowedVelocityId, 64);
      }
      const std::string saved = rig.saveState();
      RecordRig copy(body.create(text.c_str()));
      ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
      const std::vector<float> first = bow_moving(rig, rate), again = bow_moving(copy, rate);
      for (const std::vector<float>* sound : {&first, &again}) {
        ASSERT_TRUE(all_finite(*sound)) << text << " bowed " << bowed;
        EXPECT_EQ(count_denormals(*sound), 0) << text;
        EXPECT_LT(peak_level(*sound), bowed ? 10.0 : 1e-12) << text << " bowed " << bowed;
        // Once the bow is lifted the body rings down.
        EXPECT_LT(rms(*sound, 2 * rate - rate / 10, 2 * rate), 1e-3 + 0.1 * rms(*sound, 0, rate))
            << text;
      }
      const double level = rms(first, 0, 2 * rate);
      EXPECT_NEAR(rms(again, 0, 2 * rate), level, 1e-15 + 0.05 * level) << text << " bowed " << bowed;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, BowedRates, ::testing::Values(48000, 96000));

// A string damped 2 bowed over two and a half octaves, its bow speed and force as a player holds
// them on every key: the force per unit of speed lighter by a fifth an octave up, times `heavier`.
class BowedRange : public ::testing::TestWithParam<int> {
protected:
  // Cents from equal temperament of the fundamental over 0.6 to 1.2 s of a note bowed from rest
  // (a low note settles on its pitch only half a second after the bow starts).
  double centsOff(int note, float heavier) {
    const int rate = GetParam();
    const std::string text = std::to_string(rate) + " 1024 1 261.62 2 0 11 0.2 0.2 body";
    RecordRig rig(create_bowed_string(text.c_str()));
    rig.setInt(kBowedForceId, 127);
    rig.setInt(kBowedVelocityId, 22);
    const float pitch = static_cast<float>(note - 60) / 12;
    const float force = heavier * (0.5f - 0.2f * pitch);
    rig.render(rate * 6 / 5, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        const float rising = std::min(1.0f, static_cast<float>(offset + i) / (0.08f * rate));
        rig.input(1)[i] = kSpeed * rising;
        rig.input(2)[i] = kSpeed * rising * force;
        rig.input(3)[i] = pitch;
      }
    });
    const double frequency = 440 * std::pow(2.0, (note - 69) / 12.0);
    return cents_of_strongest_peak_near(excerpt(rig.track(1), rate, 0.6, 1.2), rate, frequency);
  }
  static constexpr float kSpeed = 0.9f;  // a key struck at velocity 106
};

TEST_P(BowedRange, EveryKeySpeaksAtItsPitchAndAHeavierBowFlattensIt) {
  double flattening = 0;
  for (int note = 48; note <= 79; ++note) {
    const double light = centsOff(note, 1);
    EXPECT_NEAR(light, 0, 10) << note << " at " << GetParam();
    flattening += (light - centsOff(note, 4)) / 32;
  }
  // Pressed four times as hard the string sounds flat, as a real one does, by some cents.
  EXPECT_GT(flattening, 3) << GetParam();
  EXPECT_LT(flattening, 15) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Rates, BowedRange, ::testing::Values(44100, 48000, 96000));

// Every parameter at 127: a nearly lossless body (damping rate 0.118 per second) whose pitch the
// input moves by up to 24 octaves either way, bowed at full force and noise. At the lowest
// pitches a mode's design once rounded a pole onto z = 1; the bank then held that still memory
// as a ringing and carried it, louder, into every higher tuning (1e25 within 8 s at 8 kHz).
constexpr int kHardRate = 8000;

// Velocity and force in triangles to twice full scale and the pitch 5 either way, 100 times a
// second; or noise of +-1 on both and +-5 on the pitch.
std::vector<float> bow_hard(RecordRig& rig, bool sweep, int seconds) {
  uint32_t seed = 777;
  const auto noise = [&seed] { return lcg_uniform(seed); };
  rig.clearTracks();
  rig.render(seconds * kHardRate, 64, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const double cycles = static_cast<double>(offset + i) * 100 / kHardRate;
      const float triangle =
          static_cast<float>(4 * std::fabs(cycles - std::floor(cycles + 0.5)) - 1);
      rig.input(1)[i] = sweep ? 2 * triangle : noise();
      rig.input(2)[i] = sweep ? 2 * triangle : noise();
      rig.input(3)[i] = 5 * (sweep ? triangle : noise());
    }
  });
  return rig.track(1);
}

TEST(BowedBodies, EveryParameterAtItsTopStaysBoundedUnderAHardBow) {
  for (const BowedBody& body : kBowedBodies) {
    const std::string text = std::to_string(kHardRate) + body.text;
    for (bool sweep : {true, false}) {
      RecordRig rig(body.create(text.c_str()));
      ASSERT_NE(rig.record(), nullptr) << text;
      for (int id : {kMultiModeAmplitudeId, kMultiModeDampingId, kMultiModeDampFreqId,
                     kMultiModeModulationId, kBowedForceId, kBowedVelocityId, kBowedNoiseId,
                     kBowedAmpFreqId, kBowedFreqDevId})
        rig.setInt(id, 127);
      const std::vector<float> sound = bow_hard(rig, sweep, 4);
      ASSERT_TRUE(all_finite(sound)) << text << " sweep " << sweep;
      EXPECT_LT(peak_level(sound), 100.0) << text << " sweep " << sweep;
      // A steady drive gives a steady level, not one that keeps on growing.
      if (!sweep) {
        EXPECT_LT(rms(sound, 3 * kHardRate, 4 * kHardRate),
                  2 * rms(sound, kHardRate, 2 * kHardRate))
            << text;
      }
    }
  }
}

// A bow force below 0 turns the friction noise into a gain that feeds the body's velocity back to
// it. At full noise (up to 595 per unit of relative velocity) against the slowest decay it once
// outgrew the body's loss, and the ringing grew without end.
TEST(BowedBodies, ABowForceBelowZeroAtFullNoiseNeverOutgrowsTheBodysLoss) {
  constexpr int kRate = 44100;
  for (const BowedBody& body : kBowedBodies) {
    const std::string text = std::to_string(kRate) + body.text;
    RecordRig rig(body.create(text.c_str()));
    ASSERT_NE(rig.record(), nullptr) << text;
    for (int id : {kMultiModeDampingId, kBowedVelocityId, kBowedNoiseId}) rig.setInt(id, 127);
    // Bowed on a thread of its own: its noise draws leave this thread's random sequence, which
    // the renders written after it play, as it was.
    std::vector<float> sound;
    std::thread([&] { sound = bow(rig, 2 * kRate, 1, -1); }).join();
    ASSERT_TRUE(all_finite(sound)) << text;
    EXPECT_LT(peak_level(sound), 1.0) << text;
    EXPECT_LT(rms(sound, 3 * kRate / 2, 2 * kRate), 2 * rms(sound, kRate / 2, kRate)) << text;
  }
}

}  // namespace
