// The class modules of the mallet voice, run directly on buffers as the bridge would: the noise
// source's bypass, notes, density, seeds and filters; the pitch modulator; the mixer's gains.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/mallet_voice_mixing.h"
#include "tests/support/signal.h"

namespace {

// Input and output buffers for one class module, with pointer tables for process.
struct Buffers {
  std::vector<std::vector<float>> in, out;
  std::vector<const float*> inPointers;
  std::vector<float*> outPointers;

  Buffers(int inputs, int outputs, int frames)
      : in(inputs, std::vector<float>(frames)), out(outputs, std::vector<float>(frames)) {
    for (auto& b : in) inPointers.push_back(b.data());
    for (auto& b : out) outPointers.push_back(b.data());
  }
};

std::vector<float> play_noise(MalletNoiseSource& source, int frames, float passThrough = 0.0f) {
  Buffers b(5, 1, frames);
  for (int i = 0; i < frames; ++i) {
    b.in[0][i] = 1.0f;
    b.in[2][i] = 0.5f;
    b.in[4][i] = passThrough;
  }
  source.process(b.inPointers.data(), b.outPointers.data(), frames);
  return b.out[0];
}

std::unique_ptr<MalletNoiseSource> noise_source(uint32_t seed) {
  auto source = std::make_unique<MalletNoiseSource>();
  source->initialize(44100);
  source->setNoiseSeed(seed);
  return source;
}

TEST(MalletNoiseSource, SwitchedOffPassesTheInputTimesItsMix) {
  auto source = noise_source(5);
  source->parameter(MalletNoiseSource::MixVolume).set(0.5f);
  source->parameter(MalletNoiseSource::OnOff).set(0.0f);
  source->parameterChanged(MalletNoiseSource::OnOff);
  const std::vector<float> out = play_noise(*source, 1000, 0.25f);
  for (float x : out) ASSERT_EQ(x, 0.125f);
}

TEST(MalletNoiseSource, NotesSoundAndTheSeedDecidesTheSequence) {
  auto a = noise_source(5), b = noise_source(5), c = noise_source(6);
  for (auto* s : {a.get(), b.get(), c.get()}) {
    s->parameter(MalletNoiseSource::Delay).set(0.0f);
    s->parameterChanged(MalletNoiseSource::Delay);
  }
  const auto outA = play_noise(*a, 22050), outB = play_noise(*b, 22050), outC = play_noise(*c, 22050);
  EXPECT_TRUE(all_finite(outA));
  EXPECT_GT(rms(outA, 4410, 22050), 1e-3);
  EXPECT_EQ(outA, outB);
  EXPECT_NE(outA, outC);
}

TEST(MalletNoiseSource, ZeroDensityNeverDraws) {
  auto source = noise_source(5);
  source->parameter(MalletNoiseSource::Density).set(0.0f);
  source->parameter(MalletNoiseSource::Delay).set(0.0f);
  source->parameterChanged(MalletNoiseSource::Delay);
  EXPECT_LT(peak_level(play_noise(*source, 22050)), 1e-12);
}

TEST(MalletNoiseSource, LowpassKeepsTheNoiseLowHighpassHigh) {
  double centroid[2];
  for (int t = 0; t < 2; ++t) {
    auto source = noise_source(9);
    source->parameter(MalletNoiseSource::Delay).set(0.0f);
    source->parameterChanged(MalletNoiseSource::Delay);
    source->parameter(MalletNoiseSource::FilterType).set(t == 0 ? 1.0f : 2.0f);
    source->parameter(MalletNoiseSource::FilterCutoff).set(2000.0f);
    source->parameter(MalletNoiseSource::Density).set(1e6f);  // a new value every sample
    const auto out = play_noise(*source, 44100);
    const std::vector<float> held(out.begin() + 22050, out.end());
    const auto peaks = spectral_peaks(held, 44100, 400, -40);
    double sum = 0, weight = 0;
    for (const SpectralPeak& p : peaks) {
      const double w = std::pow(10, p.level / 20);
      sum += w * p.frequency;
      weight += w;
    }
    centroid[t] = sum / weight;
  }
  EXPECT_LT(centroid[0], 2500);
  EXPECT_GT(centroid[1], 2 * centroid[0]);
}

TEST(MalletPitchModulator, DefaultsFollowTheKeyAndEnvelopeStartsAtScaledAmount) {
  MalletPitchModulator modulator;
  modulator.initialize(44100);
  Buffers b(5, 4, 256);
  for (int i = 0; i < 256; ++i) {
    b.in[0][i] = 1.0f;
    b.in[1][i] = 0.75f;
    b.in[2][i] = 0.1f;
    b.in[3][i] = 3.0f;  // treated as 1
  }
  modulator.process(b.inPointers.data(), b.outPointers.data(), 256);
  EXPECT_FLOAT_EQ(b.out[0][100], 0.75f);
  EXPECT_FLOAT_EQ(b.out[2][100], 0.75f);
  EXPECT_FLOAT_EQ(b.out[1][100], 0.1f);
  EXPECT_FLOAT_EQ(b.out[3][100], 0.1f);

  MalletPitchModulator enveloped;
  enveloped.initialize(44100);
  enveloped.parameter(MalletPitchModulator::PitchEnvAmountA).set(0.5f);
  enveloped.parameter(MalletPitchModulator::PitchEnvTimeA).set(0.01f);
  enveloped.parameter(MalletPitchModulator::PitchEnvVelModA).set(1.0f);
  enveloped.process(b.inPointers.data(), b.outPointers.data(), 256);
  EXPECT_NEAR(b.out[1][0], 0.1f + 1.0f, 1e-3);     // (1 * 1 + 1) * 0.5
  EXPECT_LT(b.out[1][255], b.out[1][0]);            // falling
  EXPECT_FLOAT_EQ(b.out[3][0], 0.1f);               // body B has no envelope
}

TEST(MalletPostPolyphonyMixer, PassesTheResonatorAndGlidesTheMalletIn) {
  MalletPostPolyphonyMixer mixer;
  mixer.initialize(44100);
  Buffers b(3, 2, 1024);
  for (int i = 0; i < 1024; ++i) {
    b.in[0][i] = 0.25f;
    b.in[1][i] = -0.5f;
    b.in[2][i] = 1.0f;
  }
  mixer.process(b.inPointers.data(), b.outPointers.data(), 1024);
  EXPECT_EQ(b.out[0][500], 0.25f);
  EXPECT_EQ(b.out[1][500], -0.5f);
  mixer.parameter(MalletPostPolyphonyMixer::MalletGain).setValue(1.0f);
  mixer.process(b.inPointers.data(), b.outPointers.data(), 1024);
  EXPECT_GT(b.out[0][200], 0.25f);
  EXPECT_LT(b.out[0][200], 1.25f);
  EXPECT_FLOAT_EQ(b.out[0][1000], 1.25f);
  EXPECT_FLOAT_EQ(b.out[1][1000], 0.5f);
}

}  // namespace
