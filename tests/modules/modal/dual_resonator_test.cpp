// The dual resonator's processing core on its own: states after a long ring-out, mode counts
// by quality, the fresh module's objects, the manual object's limit, and a voice that overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "dsp/constants.h"
#include "modules/modal/bessel.h"
#include "modules/modal/dual_resonator.h"
#include "tests/support/signal.h"

namespace {

using namespace dual;

struct Core {
  std::unique_ptr<DualResonator> dsp = std::make_unique<DualResonator>();
  std::vector<float> damper, force, modA, zero, left, right;

  explicit Core(int frames)
      : damper(frames), force(frames), modA(frames), zero(frames), left(frames), right(frames) {
    dsp->init(44100);
  }
  void run(int frames) {
    const Inputs in = {damper.data(), force.data(), zero.data(), modA.data(),
                       zero.data(), zero.data(), zero.data()};
    dsp->process(in, left.data(), right.data(), frames);
  }
};

Settings default_settings() {
  Settings s;
  for (ResonatorSettings& r : s.resonator) {
    r.ramped = {0, 1, 0, 0, 0, 1, 1, 0, -1, 1, 1, 1, 1};
    r.excitation = {0.29, 0.01, 0, 0};
  }
  s.resonator[0].type = 50;
  s.resonator[1].type = 250;
  return s;
}

TEST(DualResonatorCore, ModeCountsByQuality) {
  struct Row { int quality, type, modes; };
  for (Row row : {Row{0, 50, 4}, Row{1, 50, 17}, Row{2, 54, 31}, Row{3, 255, 71}, Row{7, 50, 31},
                  Row{0, 58, 1}, Row{3, 58, 4}, Row{2, 258, 3}})
    EXPECT_EQ(mode_count_for_quality(row.quality, row.type), row.modes)
        << row.quality << " " << row.type;
}

TEST(DualResonatorCore, RingsOutToExactZerosNotDenormals) {
  constexpr int kFrames = 1024;
  Core core(kFrames);
  Settings s = default_settings();
  s.topology = kParallel;
  for (ResonatorSettings& r : s.resonator) r.ramped[kDecay] = 0.01f;
  core.dsp->takeSettings(s, true);
  core.damper.assign(kFrames, 1.0f);
  core.force[10] = 1.0f;
  core.run(kFrames);
  core.force[10] = 0.0f;
  for (int block = 0; block < 400; ++block) core.run(kFrames);
  for (int r = 0; r < 2; ++r) {
    const ModeBank& bank = core.dsp->resonator(r).bank;
    for (int k = 0; k < kLanes; ++k) {
      EXPECT_NE(std::fpclassify(bank.w1[k]), FP_SUBNORMAL) << r << " " << k;
      EXPECT_NE(std::fpclassify(bank.w2[k]), FP_SUBNORMAL) << r << " " << k;
    }
  }
}

TEST(DualResonatorCore, FreshModuleIsAFourModeStringAlone) {
  Core core(64);
  core.dsp->takeSettings(default_settings(), true);
  core.run(64);
  EXPECT_EQ(core.dsp->topologyInUse(), kAlone);
  EXPECT_EQ(core.dsp->resonator(0).active, 4);
  EXPECT_EQ(core.dsp->resonator(0).modes.gridSize, 6);
  EXPECT_EQ(core.dsp->resonator(1).modes.gridSize, 6);
}

// A manual ratio whose mode lies above the highest frequency a mode may have sounds at that
// limit, and the ratios after it are not played even when they are lower.
TEST(DualResonatorCore, ManualRatioAboveTheLimitSoundsThereAndEndsTheSet) {
  constexpr int kFrames = 16384;
  Core core(kFrames);
  Settings s = default_settings();
  s.resonator[0].type = 58;
  s.resonator[0].quality = 3;  // four manual ratios
  s.resonator[0].ramped[kTone] = 0;
  const float manual[4] = {1, 100, 2, 3};
  for (int m = 0; m < 4; ++m) s.resonator[0].ramped[kManual1 + m] = manual[m];
  core.dsp->takeSettings(s, true);
  core.damper.assign(kFrames, 1.0f);
  core.force[100] = 1.0f;
  core.run(kFrames);
  EXPECT_EQ(core.dsp->resonator(0).active, 2);
  ASSERT_TRUE(all_finite(core.left));
  const auto peaks = spectral_peaks(core.left, 44100, 10, -80);
  const double limit = 2.9845130209103035 / kTwoPi * 44100;
  for (double f : {kMiddleCHzTwoPlaces, limit}) {
    const SpectralPeak* peak = nearest_peak(peaks, f);
    ASSERT_NE(peak, nullptr);
    EXPECT_NEAR(cents_between(peak->frequency, f), 0, 3) << f;
  }
  for (double unplayed : {2 * kMiddleCHzTwoPlaces, 3 * kMiddleCHzTwoPlaces})
    EXPECT_GT(std::fabs(cents_between(nearest_peak(peaks, unplayed)->frequency, unplayed)), 100);
}

// At the centre of a circular membrane every mode but the axially symmetric ones has a shape of
// exactly 0: a's gain keeps the sign rule's -1e-5, b's is held at +1e-5.
TEST(DualResonatorCore, ZeroShapeGainsKeepTheirFloorAndSign) {
  Core core(16);
  Settings s = default_settings();
  s.resonator[0].type = 53;
  s.resonator[1].type = 253;
  for (ResonatorSettings& r : s.resonator) r.excitation[kExciX] = 0.5;
  core.dsp->takeSettings(s, true);
  core.damper.assign(16, 1.0f);  // the rising edge takes the position
  core.run(16);
  for (int r = 0; r < 2; ++r) {
    const ModeBank& bank = core.dsp->resonator(r).bank;
    EXPECT_FLOAT_EQ(bank.gain[0], 0.5f * std::fabs(bessel_j0(0.0f))) << r;
    for (int k : {1, 2}) EXPECT_EQ(bank.gain[k], r == 0 ? -1e-5f : 1e-5f) << r << " " << k;
  }
}

// At 44100 Hz the damper ramp runs 88 steps, the first at the falling edge, then one every 11
// samples, and ends on decay x decay0_damped.
TEST(DualResonatorCore, DamperRampTakesEightyEightStepsOfElevenSamples) {
  constexpr int kFrames = 2048;
  Core core(kFrames);
  Settings s = default_settings();
  s.resonator[0].ramped[kDecay] = 2.0f;
  s.resonator[0].ramped[kDecay0Damped] = 0.25f;
  core.dsp->takeSettings(s, true);
  core.damper.assign(kFrames, 1.0f);
  core.run(kFrames);
  EXPECT_FLOAT_EQ(core.dsp->resonator(0).dampedCurrent, 2.0f);
  core.damper.assign(kFrames, 0.0f);
  core.run(1 + 86 * 11);
  EXPECT_EQ(core.dsp->resonator(0).dampedStepsLeft, 1);
  EXPECT_EQ(core.dsp->resonator(1).dampedStepsLeft, 0);  // decay0_damped 1 leaves b alone
  core.run(11);
  EXPECT_EQ(core.dsp->resonator(0).dampedStepsLeft, 0);
  EXPECT_NEAR(core.dsp->resonator(0).dampedCurrent, 0.5f, 1e-5);
}

// Either body reads the other's type values too: 255 makes a a plate with the plate's modes.
TEST(DualResonatorCore, TypeValuesOfTheOtherBodyChooseTheSameObject) {
  constexpr int kFrames = 32768;
  Core core(kFrames);
  Settings s = default_settings();
  s.resonator[0].type = 255;
  s.resonator[0].ramped[kTone] = 0;
  core.dsp->takeSettings(s, true);
  core.damper.assign(kFrames, 1.0f);
  core.force[100] = 1.0f;
  core.run(kFrames);
  ASSERT_TRUE(all_finite(core.left));
  ModeSet plate;
  build_plate_mode_set(plate, 4);
  const auto peaks = spectral_peaks(core.left, 44100, 10, -80);
  for (int k = 0; k < 4; ++k) {
    const double f = kMiddleCHzTwoPlaces * plate.ratios[k];
    if (std::fabs(mode_shape_at(plate, k, 0.29, 0.9 * 0.29)) < 0.3) continue;
    EXPECT_NEAR(cents_between(nearest_peak(peaks, f)->frequency, f), 0, 3) << k;
  }
  EXPECT_GT(std::fabs(cents_between(nearest_peak(peaks, 2 * kMiddleCHzTwoPlaces)->frequency, 2 * kMiddleCHzTwoPlaces)), 50);
}

// Pitch modulation of a in octaves: a sawtooth of 0.3 either way at 220 Hz.
float sawtooth_modulation(int n) {
  return static_cast<float>(0.3 * (2 * std::fmod(n * 220.0 / 44100, 1.0) - 1));
}

// Modulated at audio rate with its states kept, each mode of a is a time-varying two-pole
// section: every frozen coefficient set is stable, yet the sawtooth pumps the string's highest
// modes (their angle swings furthest) past every bound while the fundamental dies away.
TEST(DualResonatorCore, FastPitchModulationMakesTheHighestModesOfAGrowWithoutBound) {
  Core core(64);
  Settings s = default_settings();
  s.resonator[0].quality = 3;
  core.dsp->takeSettings(s, true);
  core.damper.assign(64, 1.0f);
  core.run(64);
  const int lanes = (core.dsp->resonator(0).active + 3) / 4 * 4;
  ASSERT_EQ(core.dsp->resonator(0).active, 71);
  auto bank = std::make_unique<ModeBank>(core.dsp->resonator(0).bank);
  advance_a(*bank, lanes, 1.0, 0.0, 0.0);  // one unit of force into every mode
  auto retuned = std::make_unique<ModeBank>(*bank);
  for (int n = 0; n < 5 * 44100; ++n) advance_a(*bank, lanes, 0.0, 0.0, sawtooth_modulation(n));
  EXPECT_FALSE(std::isfinite(bank->w1[70]));
  EXPECT_TRUE(std::fabs(bank->w1[0]) < 1e-6) << bank->w1[0];
  // Carried across each step of the modulation, no mode grows.
  for (int n = 0; n < 5 * 44100; ++n) {
    retune_a(*retuned, lanes, n > 0 ? sawtooth_modulation(n - 1) : 0.0, sawtooth_modulation(n));
    advance_a(*retuned, lanes, 0.0, 0.0, sawtooth_modulation(n));
  }
  for (int k = 0; k < lanes; ++k) EXPECT_LT(std::fabs(retuned->w1[k]), 1.0) << k;
}

// Both bodies as 71-mode strings in the topology, the damper held and one strike at frame 100.
void strike_held(Core& core, int topology, int frames) {
  Settings s = default_settings();
  s.topology = topology;
  for (ResonatorSettings& r : s.resonator) r.quality = 3;
  core.dsp->takeSettings(s, true);
  core.damper.assign(frames, 1.0f);
  core.force[100] = 1.0f;
}

// Between samples the voice carries a's modes across each step of the modulation (the loop
// alone cannot): the same sawtooth in a voice keeps every topology finite and within full scale,
// and the string still rings where it was left to grow before.
TEST(DualResonatorCore, FastPitchModulationOfAVoiceStaysBoundedAndRinging) {
  constexpr int kFrames = 44100 * 3 / 2;
  for (int topology : {kAlone, kParallel, kCoupled}) {
    Core core(kFrames);
    strike_held(core, topology, kFrames);
    for (int n = 0; n < kFrames; ++n) core.modA[n] = sawtooth_modulation(n);
    core.run(kFrames);
    ASSERT_TRUE(all_finite(core.left)) << topology;
    EXPECT_LT(peak_level(core.left), 10) << topology;
    EXPECT_GT(rms(core.left, 100, 4510), 1e-4) << topology;
    EXPECT_LT(rms(core.left, kFrames - 4410, kFrames), rms(core.left, 100, 4510)) << topology;
  }
}

// The voice of a body fed a NaN starts afresh, silent, instead of sending it on (a NaN would
// otherwise stay in its states for good); the next strike plays as before.
TEST(DualResonatorCore, AVoiceThatOverflowsRestartsSilentAndPlaysAgain) {
  constexpr int kFrames = 44100 * 3 / 2;
  for (int topology : {kAlone, kCoupled}) {
    Core core(kFrames);
    strike_held(core, topology, kFrames);
    core.force[5000] = std::nanf("");
    core.run(kFrames);
    EXPECT_TRUE(all_finite(core.left)) << topology;
    EXPECT_EQ(core.left.back(), 0.0f) << topology;
    core.force.assign(kFrames, 0.0f);
    core.force[100] = 1.0f;
    core.run(kFrames);
    EXPECT_TRUE(all_finite(core.left)) << topology;
    EXPECT_GT(rms(core.left, 100, 4510), 1e-4) << topology;
  }
}

}  // namespace

// The loudest coupled pair: manual bodies with their first mode at 100 times the pitch, both
// decays at their tops and tracking the pitch at 2, the tone at 1 lengthening the upper modes.
// A rising tone took such a mode to 2,500 s at 1 octave up and 40,000 s at 5, the pair's poles
// within 2e-7 of the unit circle at 8 kHz: a steady drive charged it for minutes, towards a gain
// of 1e8. Every mode rings at most the longest decay, at every rate.
TEST(DualResonatorCore, NoModeRingsLongerThanTheLongestDecayAtAnyRate) {
  constexpr int kFrames = 64;
  constexpr double kLongestDecay = 250;
  Settings s;
  s.topology = kCoupled;
  for (int r = 0; r < 2; ++r) {
    ResonatorSettings& body = s.resonator[r];
    body.ramped = {4, 1, 6, 2, 1.5f, r == 0 ? 100.0f : 35.0f, 1, 2, 1, 100, 100, 100, 100};
    body.excitation = {0.5, 0.01, 0, 0};
    body.type = (r == 0 ? kFirstTypeA : kFirstTypeB) + kManual;
  }
  for (int rate : {8000, 16000, 22050, 44100, 96000, 192000})
    for (float pitch : {1.0f, 5.0f}) {
      DualResonator dsp;
      dsp.init(static_cast<float>(rate));
      dsp.takeSettings(s, true);
      std::vector<float> damper(kFrames, 1.0f), zero(kFrames), octaves(kFrames, pitch),
          left(kFrames), right(kFrames);
      const Inputs in = {damper.data(), zero.data(),    octaves.data(), zero.data(),
                         zero.data(),   octaves.data(), zero.data()};
      dsp.process(in, left.data(), right.data(), kFrames);
      for (int r = 0; r < 2; ++r) {
        const Resonator& body = dsp.resonator(r);
        ASSERT_GT(body.active, 0) << rate;
        for (int k = 0; k < body.active; ++k) {
          // a2 = (1 - gamma) / (1 + gamma), gamma = 6.9 / (decay rate).
          const double a2 = body.bank.a2[k];
          const double seconds = double(6.9f) * (1 + a2) / ((1 - a2) * rate);
          EXPECT_LE(seconds, kLongestDecay * 1.001)
              << rate << " Hz, pitch " << pitch << ", body " << r << ", mode " << k;
        }
      }
    }
}
