// The phaser measured from rendered signals: the chain's notches and their shift by the
// modulation, the internal LFO's sweep, the dry and all-pass extremes, the faded on/off, the
// older-state rule, the multi-effect's setting, the limits and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/modulation/phaser.h"
#include "tests/modules/analog/line_memory.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace phaser_test {
namespace {

constexpr double kRate = 44100;

// The frequency where the four stages turn the phase by 4 x `stage` radians, for a tuning t.
double where_stages_turn(double stage, double t) {
  return 2 * std::atan(std::tan(stage / 2) / t) * kRate / (2 * kPi);
}

// The gain of a steady sine through the module (after a settling second), fed on `audio`.
double sine_gain(RecordRig& rig, double hz, int audio, float modulation = 0, int mod_input = 2) {
  rig.clearTracks();
  rig.render(2 * 44100, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(audio)[i] =
          static_cast<float>(std::sin(2 * kPi * hz * (offset + i) / kRate));
      if (mod_input != audio) rig.input(mod_input)[i] = modulation;
    }
  });
  return rms(rig.track(1), 44100, 2 * 44100) / std::sqrt(0.5);
}

ModuleRecord* phaser(const char* fields = "500 0 0 0.5") {
  return create_phaser((std::string("44100 1024 ") + fields + " ph").c_str());
}

TEST(Phaser, NotchesWhereTheChainTurnsHalfACircle) {
  RecordRig rig(phaser());
  const double t = kRate / (8 * 500);
  EXPECT_LT(sine_gain(rig, where_stages_turn(kPi / 4, t), 1), 0.02);  // 180 degrees: 527 Hz
  EXPECT_LT(sine_gain(rig, where_stages_turn(3 * kPi / 4, t), 1), 0.02);     // 540 degrees
  EXPECT_NEAR(sine_gain(rig, where_stages_turn(kPi / 2, t), 1), 1.0, 0.01);  // 360: in phase
}

TEST(Phaser, TheModulationInputMovesTheNotches) {
  RecordRig rig(phaser("500 0 1 0.5"));
  // w = 1, modulation 1: t = 2^-1 T, the notch an octave-ish higher.
  const double t = 0.5 * kRate / (8 * 500);
  EXPECT_LT(sine_gain(rig, where_stages_turn(kPi / 4, t), 1, 1.0f), 0.02);
  EXPECT_GT(sine_gain(rig, where_stages_turn(kPi / 4, 2 * t), 1, 1.0f), 0.3);
  rig.setInt(kPhaserInverterId, 1);  // the sign turns: t = 2 T
  EXPECT_LT(sine_gain(rig, where_stages_turn(kPi / 4, 2 * t * 2), 1, 1.0f), 0.02);
}

TEST(Phaser, DepthZeroIsDryAndOneIsTheAllPassAlone) {
  RecordRig dry(phaser("500 0.5 0 0"));
  dry.render(2000, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) dry.input(1)[i] = std::sin(0.1f * (offset + i));
  });
  for (int n = 0; n < 2000; ++n) ASSERT_EQ(dry.track(1)[n], std::sin(0.1f * n)) << n;
  RecordRig wet(phaser("500 0 0 1"));
  for (const double hz : {100.0, 527.0, 3000.0, 12000.0}) EXPECT_NEAR(sine_gain(wet, hz, 1), 1.0, 0.01) << hz;
}

TEST(Phaser, TheInternalLfoSweepsAtItsSpeed) {
  RecordRig rig(phaser("500 0 2 0.5"));
  rig.setInt(kPhaserExternalLfoId, 0);  // the triangle LFO at 60 cycles per minute
  rig.render(4 * 44100, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      rig.input(1)[i] = std::sin(2 * kPi * 800 * (offset + i) / kRate);
  });
  // A steady sine's level rises and falls as the notches pass it: the pattern repeats once per
  // LFO cycle, where the level envelope best matches itself.
  const std::vector<double> level = rms_windows(rig.track(1), 441);
  int best = 0;
  double best_match = -1e30;
  for (int lag = 50; lag <= 150; ++lag) {
    double match = 0;
    for (size_t k = 100; k + lag < level.size(); ++k) match -= std::fabs(level[k] - level[k + lag]);
    if (match > best_match) best_match = match, best = lag;
  }
  EXPECT_NEAR(best * 441.0, 44100, 441);
}

TEST(Phaser, SwitchingOffFadesToTheInputAndOnFadesBack) {
  RecordRig rig(phaser("500 0.5 0 1"));
  rig.setInt(kOnOffParameterId, 0);
  rig.render(8192, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin(0.05f * (offset + i));
  });
  EXPECT_NE(rig.track(1)[2000], std::sin(0.05f * 2000));  // fading
  EXPECT_EQ(rig.track(1)[8000], std::sin(0.05f * 8000));  // a wire
  rig.setInt(kOnOffParameterId, 1);
  rig.clearTracks();
  rig.render(100, 100, [&](int, int count) { std::fill(rig.input(1), rig.input(1) + count, 0.5f); });
  EXPECT_NEAR(rig.track(1)[0], 0.5f, 1e-3);  // the fade starts from the input
}

TEST(Phaser, StatesOldAndNewAndTheFrequencyReadout) {
  RecordRig old(phaser());
  ASSERT_EQ(old.loadState("external_lfo 0 frequency 1000.9 }"), 0);
  EXPECT_EQ(old.get(kPhaserExternalLfoId).value.as_float, 1.0f);  // the older rule: external
  EXPECT_EQ(old.get(kPhaserFrequencyReadoutId).value.as_int, 1000);
  ASSERT_EQ(old.loadState("frequency 500 external_lfo 0 }"), 0);
  EXPECT_EQ(old.get(kPhaserExternalLfoId).value.as_float, 0.0f);  // a later line sets it back
  RecordRig fx(create_phaser_mode2("44100 1024 Phaser"));
  EXPECT_EQ(fx.record()->input_count, 4);
  EXPECT_EQ(module_get_version(fx.record()), 2);
  const std::string setting =
      "   on_off 1\n   modulation 2\n   depth 0.503937\n   inverter 1\n   feedback 0.5\n"
      "   frequency 120\n   sync_index 0\n   speed 43\n   external_lfo 0\n";
  ASSERT_EQ(fx.loadState(setting + "}"), 0);
  EXPECT_EQ(fx.saveState(), setting);
  EXPECT_EQ(fx.get(kPhaserExternalLfoId).value.as_float, 0.0f);
  EXPECT_EQ(create_sync_phaser("44100 1024 s")->input_count, 4);
}

TEST(Phaser, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  RecordRig rig(create_phaser("44100 1024 0 9 1e30 -3 ph"));
  for (const int id : {kPhaserFrequencyId, kPhaserFeedbackId, kPhaserModulationId, kPhaserDepthId,
                       kPhaserInverterId, kPhaserSyncIndexId, kPhaserSpeedId, kPhaserExternalLfoId})
    rig.setPhysical(id, 1e30f);
  rig.render(20000, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = std::sin(0.05f * (offset + i)), rig.input(2)[i] = 1e30f;
  });
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_EQ(count_denormals(rig.track(1)), 0);
  RecordRig other(phaser());
  for (const int id : {kPhaserFrequencyId, kPhaserFeedbackId, kPhaserModulationId, kPhaserDepthId,
                       kPhaserInverterId, kPhaserSyncIndexId, kPhaserSpeedId})
    other.setInt(id, 9 * id);
  expect_parameters_round_trip(other, phaser());
  // Creation values beyond the ranges are held as a load holds them.
  RecordRig wild(create_phaser("44100 1024 1 9 -1 7 ph"));
  expect_parameters_round_trip(wild, phaser());
}

}  // namespace

}  // namespace phaser_test

namespace {

// Full-scale drives on every input: white noise, and squares at 440 Hz and at a sixth of the rate.
float phaser_drive(int kind, int n, int rate) {
  static const std::vector<float> noise = noise_stretch(115);
  if (kind == 0) return noise[static_cast<size_t>(n) % noise.size()];
  const int half_period = kind == 1 ? rate / 880 : 3;
  return (n / half_period) % 2 ? 1.0f : -1.0f;
}

}  // namespace

// Every parameter at its top (the feedback's 127/128, four octaves of modulation, 4096 Hz), the
// modulation input jumping at audio rate, each rate: the loop stays within a resonance's gain and
// does not grow: a retune that leaves the states unmatched pumps it to infinity within a second.
TEST(Phaser, EveryParameterAtItsTopWithTheModulationAtAudioRateStaysBounded) {
  struct Case {
    ModuleRecord* (*make)(const char*);
    const char* fields;
    int rate;
    int drive;
  };
  const Case cases[] = {{create_phaser, " 1024 500 0 0 0 ph", 16000, 1},
                        {create_phaser, " 1024 500 0 0 0 ph", 44100, 0},
                        {create_phaser, " 1024 500 0 0 0 ph", 96000, 2},
                        {create_sync_phaser, " 1024 ph", 22050, 2},
                        {create_sync_phaser, " 1024 ph", 192000, 0}};
  for (const Case& c : cases) {
    RecordRig rig(c.make((std::to_string(c.rate) + c.fields).c_str()));
    for (const int id : {static_cast<int>(kOnOffParameterId), int{kPhaserModulationId},
                         int{kPhaserDepthId}, int{kPhaserInverterId}, int{kPhaserFeedbackId},
                         int{kPhaserFrequencyId}, int{kPhaserSyncIndexId}, int{kPhaserSpeedId},
                         int{kPhaserExternalLfoId}})
      rig.setInt(id, 127);
    rig.render(c.rate, 256, [&](int offset, int count) {
      for (int k = 1; k <= rig.record()->input_count; ++k)
        for (int i = 0; i < count; ++i) rig.input(k)[i] = phaser_drive(c.drive, offset + i, c.rate);
    });
    const StressPeaks levels = stress_peaks(rig.track(1));
    // The feedback at 127/128 gives a resonance of at most 128 times the input.
    EXPECT_TRUE(levels.settled_within(128))
        << c.rate << " Hz, drive " << c.drive << ": " << levels.text();
  }
}
