// The partner-product sources heard at their outputs: the noise source's pass-through, gating,
// filter types and levels; the pitch module's transposition, its jump at each note and its exact
// return to the base pitch.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modules/classes/partner_sources.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/signal.h"

namespace {

using Noise = KaspinNoiseSource;
using Pitch = KaspinPitchModule;
constexpr int kRate = 44100;

std::vector<float> ramp_signal(int frames) {
  std::vector<float> x(frames);
  for (int i = 0; i < frames; ++i) x[i] = 0.001f * static_cast<float>(i % 100);
  return x;
}

// Renders with the gate of input 1 from gate(frame) and input 4 from `through`.
std::vector<float> play_noise(RecordRig& rig, int frames, bool gateOn,
                              const std::vector<float>& through = {}) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) {
      rig.input(1)[i] = gateOn ? 1.0f : 0.0f;
      rig.input(2)[i] = rig.input(3)[i] = 0;
      rig.input(4)[i] = through.empty() ? 0.0f : through[offset + i];
    }
  });
  return rig.track(1);
}

TEST(KaspinNoiseSource, WithoutAGateOrSwitchedOffTheInputPassesExactly) {
  const auto through = ramp_signal(4096);
  auto rig = class_rig("kaspin_noise_source");
  EXPECT_EQ(play_noise(*rig, 4096, false, through), through);
  play_noise(*rig, 4096, true);
  rig->setInt(Noise::OnOff, 0);
  EXPECT_EQ(play_noise(*rig, 4096, true, through), through);
  // Back on, it starts from silence: the envelope was reset with the switch.
  rig->setInt(Noise::OnOff, 1);
  const auto restarted = play_noise(*rig, 64, false, through);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(restarted[i], through[i]);
}

TEST(KaspinNoiseSource, GatedNoiseSoundsWithinItsLevelAndDecaysToSustain) {
  auto rig = class_rig("kaspin_noise_source");
  rig->setPhysical(Noise::SustainAmp, 0.5f);
  rig->setPhysical(Noise::DecayTime, 0.05f);
  rig->setPhysical(Noise::FilterFreq, 18000);
  rig->setPhysical(Noise::FilterFreqMod, 0);
  const auto out = play_noise(*rig, kRate, true);
  EXPECT_TRUE(all_finite(out));
  EXPECT_EQ(count_denormals(out), 0);
  const double attackEnd = rms(out, 8000, 8820);
  const double held = rms(out, 30000, 44100);
  EXPECT_GT(attackEnd, 0.02);
  EXPECT_NEAR(held / attackEnd, 0.5, 0.15);
  EXPECT_LT(peak_level(out), 0.1 * 2.5);  // volume 0.1 of noise within -1 .. 1, filtered
}

// A noise source of a filter type and frequency, its noise seeded and held at full level.
auto sustained_noise(int type, float frequency) {
  auto rig = class_rig("kaspin_noise_source");
  StandardModuleBridge<Noise>::object(rig->record())->setNoiseSeed(11);
  rig->setInt(Noise::FilterType, type);
  rig->setPhysical(Noise::FilterFreq, frequency);
  rig->setPhysical(Noise::SustainAmp, 1);
  return rig;
}

TEST(KaspinNoiseSource, FilterTypesPlaceTheNoiseInTheSpectrum) {
  const struct {
    int type;
    float frequency, low, high;
  } cases[] = {{Noise::Lowpass, 500, 0, 1500},
               {Noise::Highpass, 8000, 7000, 22050},
               {Noise::Bandpass, 3000, 2000, 4500},
               {Noise::LowAndHigh, 1000, 600, 1800}};
  for (const auto& c : cases) {
    auto rig = sustained_noise(c.type, c.frequency);
    const auto out = play_noise(*rig, kRate, true);
    const std::vector<float> held(out.begin() + 22050, out.end());
    const double centre = spectral_centroid(held, kRate);
    EXPECT_GT(centre, c.low) << c.type;
    EXPECT_LT(centre, c.high) << c.type;
  }
}

// The modulation redesigns the filter every 442 frames, even with input 2 at rest: a redesign
// keeps what the filter rings with, so the noise's power is the same at every point of that
// cycle (the mean over 300 cycles of each tenth of it within 3 dB of the whole mean). A filter
// cleared at each redesign fell 48 dB there at 300 Hz, a 100 Hz rasp.
TEST(KaspinNoiseSource, AFilterRedesignedByTheModulationDoesNotGateTheNoise) {
  constexpr int kCycle = 442, kCycles = 300, kBins = 10;
  const struct {
    int type;
    float frequency;
  } cases[] = {{Noise::Lowpass, 50}, {Noise::Lowpass, 300}, {Noise::LowAndHigh, 300}};
  for (const auto& c : cases) {
    auto rig = sustained_noise(c.type, c.frequency);
    const auto out = play_noise(*rig, kRate + kCycle * kCycles, true);
    std::vector<double> power(kBins, 0);
    double whole = 0;
    for (int i = kRate; i < kRate + kCycle * kCycles; ++i) {
      const double p = static_cast<double>(out[i]) * out[i];
      power[((i - kRate) % kCycle) * kBins / kCycle] += p;
      whole += p;
    }
    for (int b = 0; b < kBins; ++b)
      EXPECT_GT(10 * std::log10(power[b] * kBins / whole), -3)
          << "type " << c.type << " at " << c.frequency << " Hz, tenth " << b;
  }
}

TEST(KaspinNoiseSource, StateRoundTrips) {
  expect_state_round_trip({"kaspin_noise_source", Noise::FilterWidth, 3, " filter_width 3\n"});
  expect_state_round_trip({"kaspin_noise_source", Noise::FilterEnvToFreqMod, 2.5f,
                           " filter_env_to_freq_mod 2.5\n"});
}

// Renders with input 1 from gate(frame), inputs 2 to 4 held; answers the output.
std::vector<float> play_pitch(RecordRig& rig, int frames, const std::vector<int>& rises,
                              float pitch = 0.25f, float offset = 0.125f, float amountIn = 0) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int start, int n) {
    for (int i = 0; i < n; ++i) {
      bool on = false;
      for (int r : rises) on = on || (start + i >= r && start + i < r + 100);
      rig.input(1)[i] = on ? 1.0f : 0.0f;
      rig.input(2)[i] = pitch;
      rig.input(3)[i] = offset;
      rig.input(4)[i] = amountIn;
    }
  });
  return rig.track(1);
}

TEST(KaspinPitchModule, WithoutAnAmountThePitchIsTheSumAndTheTransposition) {
  auto rig = class_rig("kaspin_pitch_module");
  for (float x : play_pitch(*rig, 512, {10})) ASSERT_EQ(x, 0.375f);
  rig->loadState(" transpose 12\n fine_tune 0.5\n}\n");
  EXPECT_FLOAT_EQ(play_pitch(*rig, 4, {})[0], 0.375f + 1 + 1.0f / 24);
}

TEST(KaspinPitchModule, EachNoteJumpsAndReturnsExactlyToTheBase) {
  for (float amount : {0.5f, -0.5f}) {
    auto rig = class_rig("kaspin_pitch_module");
    rig->setPhysical(Pitch::PitchEnvAmount, amount);
    rig->setPhysical(Pitch::PitchEnvTime, 0.1f);
    const auto out = play_pitch(*rig, 8000, {100});
    const float base = 0.375f;
    EXPECT_EQ(out[99], base);
    EXPECT_FLOAT_EQ(out[100], base + amount);
    for (int i = 101; i < 100 + 4410; ++i) {
      ASSERT_LE(std::fabs(out[i] - base), std::fabs(out[i - 1] - base) + 1e-7f) << i;
    }
    // Half way: A (1.0313935 e^-1.745 - 0.0313935), the exponential with its overshoot.
    EXPECT_NEAR(std::fabs(out[100 + 2205] - base), 0.0743f, 0.003f);
    for (int i = 100 + 4410 + 2; i < 8000; ++i) ASSERT_EQ(out[i], base) << amount << " " << i;
  }
}

TEST(KaspinPitchModule, AmountModulationScalesTheJumpReadAtTheEdge) {
  const struct {
    float mod, jump;
  } cases[] = {{1, 1}, {-1, 0.25f}, {0, 0.5f}};
  for (const auto& c : cases) {
    auto rig = class_rig("kaspin_pitch_module");
    rig->setPhysical(Pitch::PitchEnvAmount, 0.5f);
    rig->setPhysical(Pitch::PitchEnvAmountMod, c.mod);
    EXPECT_NEAR(play_pitch(*rig, 64, {10}, 0, 0, 1)[10], c.jump, 1e-3f) << c.mod;
  }
}

TEST(KaspinPitchModule, ANoteDuringTheDecayJumpsAgain) {
  auto rig = class_rig("kaspin_pitch_module");
  rig->setPhysical(Pitch::PitchEnvAmount, 0.5f);
  const auto out = play_pitch(*rig, 8000, {100, 5000}, 0, 0);
  EXPECT_LT(out[4999], 0.45f);
  EXPECT_FLOAT_EQ(out[5000], 0.5f);
}

TEST(KaspinPitchModule, StateRoundTrips) {
  expect_state_round_trip({"kaspin_pitch_module", Pitch::PitchEnvTime, 0.25f,
                           " pitch_env_time 0.25\n"});
  expect_state_round_trip({"kaspin_pitch_module", Pitch::Transpose, -12, " transpose -12\n"});
}

}  // namespace
