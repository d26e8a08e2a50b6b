// The class modules of the mallet voice, run directly on buffers as the bridge would: the noise
// source's bypass, notes, density, seeds and filters; the pitch modulator; the mixer's gains.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <memory>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/mallet_voice_creators.h"
#include "modules/modal/mallet_voice_mixing.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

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

// Every parameter sent as MIDI 127 (a depth of 127 octaves, a Q of 127, a sustain of 127) with
// noise of +-5 on every input, the envelope's times too or at 0 so that it sounds at once: the
// noise stays finite.
TEST(MalletNoiseSource, EveryParameterAtMidi127StaysFinite) {
  for (int rate : {8000, 44100, 192000})
    for (int times : {127, 0}) {
      auto rig = std::make_unique<RecordRig>(
          create_mallet_noise_source((std::to_string(rate) + " 1024 noise").c_str()));
      for (int id = NoiseSource::OnOff; id <= NoiseSource::R; ++id) rig->setInt(id, 127);
      for (int id : {NoiseSource::Delay, NoiseSource::A, NoiseSource::D, NoiseSource::R})
        rig->setInt(id, times);
      uint32_t seed = 5;
      rig->render(rate / 2, 512, [&](int, int count) {
        for (int k = 1; k <= 5; ++k)
          for (int i = 0; i < count; ++i) rig->input(k)[i] = 5 * lcg_uniform(seed);
      });
      EXPECT_TRUE(all_finite(rig->track(1))) << rate << " Hz, times " << times;
    }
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
    centroid[t] = spectral_centroid({out.begin() + 22050, out.end()}, 44100);
  }
  EXPECT_LT(centroid[0], 2500);
  EXPECT_GT(centroid[1], 2 * centroid[0]);
}

// Two notes: the first (pitch 0, velocity 0.5) held 1.5 s, a 1 ms gap, then the second.
constexpr int kGap = 66150, kSecond = kGap + 44;

std::vector<float> restrike(RecordRig& rig, float pitch, float velocity) {
  rig.clearTracks();
  rig.render(kSecond + 44100, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int frame = offset + i;
      rig.input(1)[i] = frame < kGap || frame >= kSecond ? 1.0f : 0.0f;
      rig.input(2)[i] = frame < kSecond ? 0.0f : pitch;
      rig.input(3)[i] = frame < kSecond ? 0.5f : velocity;
    }
  });
  return rig.track(1);
}

// A softer re-strike of the ringing pitch starts no softer than the sound it interrupts; then
// the delay segment falls from there on an exponential curve. Another pitch starts afresh.
TEST(MalletNoiseSource, RestrikeOfTheSamePitchContinuesFromTheRingingLevel) {
  struct Row { float pitch; bool continues; };
  for (Row row : {Row{0.0f, true}, Row{1.0f, false}}) {
    auto rig = noise_source(5);
    rig->setPhysical(NoiseSource::Density, 1e6f);  // a new value every sample
    rig->setPhysical(NoiseSource::VolumeVelMod, 1.0f);
    rig->setPhysical(NoiseSource::Delay, 1.0f);
    rig->setPhysical(NoiseSource::A, 0.005f);
    const auto out = restrike(*rig, row.pitch, 0.0f);
    const double before = rms(out, kGap - 4410, kGap);
    const double after = rms(out, kSecond, kSecond + 441);
    if (row.continues) {
      EXPECT_NEAR(after / before, 1.0, 0.1);
    } else {
      EXPECT_LT(after / before, 0.8);
    }
    const double halfway = rms(out, kSecond + 22050, kSecond + 22050 + 441);
    EXPECT_LT(halfway / after, 0.3) << row.pitch;  // a straight line would be at 0.5
  }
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

// One parameter of a class module moved off its default, and the state line it then writes.
struct ClassCase {
  const char* name;
  ModuleRecord* (*create)(const char*);
  int id;
  float value;
  const char* line;
};

void PrintTo(const ClassCase& c, std::ostream* os) { *os << c.name; }

class MalletVoiceRecord : public ::testing::TestWithParam<ClassCase> {};

TEST_P(MalletVoiceRecord, MessagesAndStateTextRoundTrip) {
  const ClassCase& c = GetParam();
  RecordRig rig(c.create("44100 1024 voice"));
  rig.setPhysical(c.id, c.value);
  rig.render(1024, 1024, nullptr);  // lets a gliding gain arrive
  const std::string saved = rig.saveState();
  EXPECT_NE(saved.find(c.line), std::string::npos) << saved;
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), saved);

  RecordRig copy(c.create("44100 1024 copy"));
  EXPECT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  EXPECT_EQ(copy.loadState(saved), -1);  // a block cut short fails instead of looping
}

INSTANTIATE_TEST_SUITE_P(
    Types, MalletVoiceRecord,
    ::testing::Values(
        ClassCase{"noise_source", create_mallet_noise_source, NoiseSource::FilterCutoff, 3000,
                  " FilterCutoff 3000\n"},
        ClassCase{"pitch_modulator", create_mallet_pitch_modulator,
                  MalletPitchModulator::PitchEnvTimeB, 0.25f, " PitchEnvTimeB 0.25\n"},
        ClassCase{"post_polyphony_mixer", create_mallet_post_polyphony_mixer,
                  MalletPostPolyphonyMixer::MalletGain, 0.5f, " MalletGain 0.5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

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
