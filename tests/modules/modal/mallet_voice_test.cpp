// The class modules of the mallet voice, run directly on buffers as the bridge would: the noise
// source's bypass, notes, density, seeds and filters; the pitch modulator; the mixer's gains.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modular/classes/standard_module_bridge.h"
#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/mallet_voice_creators.h"
#include "modules/modal/mallet_voice_mixing.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

using NoiseSource = MalletNoiseSource;

// Renders a held note (gate, velocity 0.5) with an input passed through; answers output 1.
std::vector<float> play_noise(RecordRig& rig, int frames, float passThrough = 0.0f) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(3)[i] = 0.5f;
      rig.input(5)[i] = passThrough;
    }
  });
  return rig.track(1);
}

// A noise source through its creator, seeded for a repeatable sequence, without a delay.
std::unique_ptr<RecordRig> noise_source(uint32_t seed) {
  auto rig = std::make_unique<RecordRig>(create_mallet_noise_source("44100 1024 noise"));
  StandardModuleBridge<MalletNoiseSource>::object(rig->record())->setNoiseSeed(seed);
  rig->setPhysical(NoiseSource::Delay, 0.0f);
  return rig;
}

TEST(MalletNoiseSource, SwitchedOffPassesTheInputTimesItsMix) {
  auto rig = noise_source(5);
  rig->setPhysical(NoiseSource::MixVolume, 0.5f);
  rig->setPhysical(NoiseSource::OnOff, 0.0f);
  for (float x : play_noise(*rig, 1000, 0.25f)) ASSERT_EQ(x, 0.125f);
}

TEST(MalletNoiseSource, NotesSoundAndTheSeedDecidesTheSequence) {
  auto a = noise_source(5), b = noise_source(5), c = noise_source(6);
  const auto outA = play_noise(*a, 22050), outB = play_noise(*b, 22050);
  const auto outC = play_noise(*c, 22050);
  EXPECT_TRUE(all_finite(outA));
  EXPECT_GT(rms(outA, 4410, 22050), 1e-3);
  EXPECT_EQ(outA, outB);
  EXPECT_NE(outA, outC);
}

TEST(MalletNoiseSource, ZeroDensityNeverDraws) {
  auto rig = noise_source(5);
  rig->setPhysical(NoiseSource::Density, 0.0f);
  EXPECT_LT(peak_level(play_noise(*rig, 22050)), 1e-12);
}

TEST(MalletNoiseSource, LowpassKeepsTheNoiseLowHighpassHigh) {
  double centroid[2];
  for (int t = 0; t < 2; ++t) {
    auto rig = noise_source(9);
    rig->setPhysical(NoiseSource::FilterType, t == 0 ? 1.0f : 2.0f);
    rig->setPhysical(NoiseSource::FilterCutoff, 2000.0f);
    rig->setPhysical(NoiseSource::Density, 1e6f);  // a new value every sample
    const auto out = play_noise(*rig, 44100);
    const std::vector<float> held(out.begin() + 22050, out.end());
    double sum = 0, weight = 0;
    for (const SpectralPeak& p : spectral_peaks(held, 44100, 400, -40)) {
      const double w = std::pow(10, p.level / 20);
      sum += w * p.frequency;
      weight += w;
    }
    centroid[t] = sum / weight;
  }
  EXPECT_LT(centroid[0], 2500);
  EXPECT_GT(centroid[1], 2 * centroid[0]);
}

TEST(MalletNoiseSource, StateTextRoundTrips) {
  auto rig = noise_source(5);
  rig->setPhysical(NoiseSource::FilterCutoff, 3000.0f);
  rig->setPhysical(NoiseSource::R, 1.5f);
  const std::string saved = rig->saveState();
  EXPECT_NE(saved.find(" FilterCutoff 3000\n"), std::string::npos) << saved;
  RecordRig copy(create_mallet_noise_source("44100 1024 copy"));
  EXPECT_EQ(copy.loadState(saved + "}"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_EQ(copy.loadState(" R 2"), -1);
}

// Gate, key 0.75, pitch modulation 0.1 and velocity 3 (treated as 1); answers the four tracks.
std::vector<std::vector<float>> play_pitches(RecordRig& rig) {
  rig.render(256, 256, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = 0.75f;
      rig.input(3)[i] = 0.1f;
      rig.input(4)[i] = 3.0f;
    }
  });
  return {rig.track(1), rig.track(2), rig.track(3), rig.track(4)};
}

TEST(MalletPitchModulator, DefaultsFollowTheKeyAndEnvelopeStartsAtScaledAmount) {
  RecordRig plain(create_mallet_pitch_modulator("44100 1024 pitch"));
  const auto out = play_pitches(plain);
  EXPECT_FLOAT_EQ(out[0][100], 0.75f);
  EXPECT_FLOAT_EQ(out[2][100], 0.75f);
  EXPECT_FLOAT_EQ(out[1][100], 0.1f);
  EXPECT_FLOAT_EQ(out[3][100], 0.1f);

  RecordRig enveloped(create_mallet_pitch_modulator("44100 1024 pitch"));
  enveloped.setPhysical(MalletPitchModulator::PitchEnvAmountA, 0.5f);
  enveloped.setPhysical(MalletPitchModulator::PitchEnvTimeA, 0.01f);
  enveloped.setPhysical(MalletPitchModulator::PitchEnvVelModA, 1.0f);
  const auto env = play_pitches(enveloped);
  EXPECT_NEAR(env[1][0], 0.1f + 1.0f, 1e-3);  // (1 * 1 + 1) * 0.5
  EXPECT_LT(env[1][255], env[1][0]);          // falling
  EXPECT_FLOAT_EQ(env[3][0], 0.1f);           // body B has no envelope
}

TEST(MalletPostPolyphonyMixer, PassesTheResonatorAndGlidesTheMalletIn) {
  RecordRig rig(create_mallet_post_polyphony_mixer("44100 1024 mix"));
  const auto fill = [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 0.25f;
      rig.input(2)[i] = -0.5f;
      rig.input(3)[i] = 1.0f;
    }
  };
  rig.render(1024, 1024, fill);
  EXPECT_EQ(rig.track(1)[500], 0.25f);
  EXPECT_EQ(rig.track(2)[500], -0.5f);
  rig.setPhysical(MalletPostPolyphonyMixer::MalletGain, 1.0f);
  rig.clearTracks();
  rig.render(1024, 1024, fill);
  EXPECT_GT(rig.track(1)[200], 0.25f);
  EXPECT_LT(rig.track(1)[200], 1.25f);
  EXPECT_FLOAT_EQ(rig.track(1)[1000], 1.25f);
  EXPECT_FLOAT_EQ(rig.track(2)[1000], 0.5f);
  rig.setPhysical(MalletPostPolyphonyMixer::MalletGain, 0.0f);
  rig.record()->reset(rig.record());
  rig.clearTracks();
  rig.render(16, 16, fill);
  EXPECT_EQ(rig.track(1)[0], 0.25f);
}

TEST(MalletVoiceCreators, RowsNameTheThreeTypesWithTheirPorts) {
  const ClassCreatorRows rows = modal_class_creator_rows();
  ASSERT_EQ(rows.count, 3u);
  EXPECT_STREQ(rows.rows[0].typeKey, "mallet_noise_source");
  EXPECT_EQ(rows.rows[1].outputs, 4);
  EXPECT_EQ(rows.rows[2].inputs, 3);
  RecordRig rig(rows.rows[2].creator("48000 1024 mixer"));
  EXPECT_STREQ(rig.record()->type_key, "mallet_post_polyphony_mixer");
  EXPECT_STREQ(rig.record()->name, "mixer");
}

}  // namespace
