// The vco as heard: every wave at its pitch from a spectrum, the pulse's two widths in blocks
// and frame by frame, the sawtooth's ramp, noise, impulse pairs, frequency modulation, the
// parameter answers and the state text, and wild modulation that must stay finite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/oscillators/vco.h"
#include "tests/modules/analog/oscillators/oscillator_measures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {


std::vector<float> render(RecordRig& rig, int frames, float mod1 = 0.0f, float pwm = 0.0f) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = mod1;
      rig.input(2)[i] = 0.0f;
      rig.input(3)[i] = pwm;
    }
  });
  return rig.track(1);
}

// Frame by frame, as a container runs it.
std::vector<float> tick(RecordRig& rig, int frames) {
  std::vector<float> out;
  for (int k = 1; k <= 3; ++k) rig.input(k)[0] = 0.0f;
  for (int i = 0; i < frames; ++i) {
    rig.record()->tick(rig.record());
    out.push_back(rig.output(1)[0]);
  }
  return out;
}

// How far the strongest frequency after the first 4096 frames lies from `hertz`, in cents.
double cents_off(const std::vector<float>& x, double hertz) {
  return std::fabs(cents_between(strongest_frequency(settled(x, 4096)), hertz));
}

double mean_of(const std::vector<float>& x, int from) {
  return std::accumulate(x.begin() + from, x.end(), 0.0) / (x.size() - from);
}

ModuleRecord* vco_with_wave(int wave) {
  ModuleRecord* record = create_vco("44100 1024 osc");
  t_parameter_message m{};
  m.kind = kMessageMidiInt;
  m.parameter_id = kVcoWaveId;
  m.value.as_int = wave;
  record->set_parameter(record, &m);
  return record;
}

TEST(Vco, EveryWavePlaysAtMiddleC) {
  for (int wave : {kVcoSine, kVcoPulse, kVcoSaw}) {
    RecordRig blocks(vco_with_wave(wave));
    EXPECT_LT(cents_off(render(blocks, 32768), kMiddleCHzTwoPlaces), 5)
        << wave;
    RecordRig frames(vco_with_wave(wave));
    EXPECT_LT(cents_off(tick(frames, 32768), kMiddleCHzTwoPlaces), 5) << wave;
  }
  // Pairs of opposite impulses: the fundamental is there, weaker than the harmonics.
  RecordRig pairs(vco_with_wave(kVcoImpulses));
  EXPECT_TRUE(has_peak_near(settled(render(pairs, 32768), 4096), kMiddleCHzTwoPlaces));
  RecordRig rig(create_vco("44100 1024 osc"));
  EXPECT_EQ(rig.get(kVcoFrequencyId).value.as_int, 261);
}

TEST(Vco, TheSineStaysWithinOneAndTheNoiseWithinPointNine) {
  RecordRig sine(vco_with_wave(kVcoSine));
  const std::vector<float> s = render(sine, 8192);
  EXPECT_NEAR(peak_level(s), 1.0, 0.02);
  RecordRig noise(vco_with_wave(kVcoNoise));
  const std::vector<float> n = render(noise, 8192);
  EXPECT_LE(peak_level(n), 0.9 + 1e-6);
  EXPECT_GT(rms(n, 0, 8192), 0.4);
}

// The block pulse stays high for P' - w frames after an upward edge, the ticked one for w.
TEST(Vco, ThePulseWidthDiffersBetweenBlocksAndTicks) {
  RecordRig blocks(vco_with_wave(kVcoPulse));
  const std::vector<float> b = render(blocks, 32768);
  EXPECT_NEAR(duty_cycle(b, 30000, 32768), 0.8, 0.03);
  const auto [lo, hi] = std::minmax_element(b.begin() + 30000, b.end());
  EXPECT_GT(*hi - *lo, 0.95f);
  EXPECT_LT(*hi - *lo, 1.35f);  // the band-limited edges ring a little past each level
  RecordRig frames(vco_with_wave(kVcoPulse));
  const std::vector<float> f = tick(frames, 32768);
  EXPECT_NEAR(duty_cycle(f, 30000, 32768), 0.2, 0.03);
  EXPECT_NEAR(mean_of(f, 8192), 0.2, 0.05);
  // Pulse width 127 is half the period.
  RecordRig square(vco_with_wave(kVcoPulse));
  square.setInt(kVcoPulseWidthId, 127);
  EXPECT_NEAR(duty_cycle(render(square, 32768), 30000, 32768), 0.5, 0.03);
}

TEST(Vco, TheSawtoothFallsByOnePerCycle) {
  RecordRig rig(vco_with_wave(kVcoSaw));
  const std::vector<float> out = render(rig, 32768);
  const float lo = *std::min_element(out.begin() + 16384, out.end());
  const float hi = *std::max_element(out.begin() + 16384, out.end());
  EXPECT_GT(hi - lo, 0.95f);
  EXPECT_LT(hi - lo, 1.35f);  // the band-limited edge rings a little past each end
  // Mostly falling: each cycle of 168 frames has one rise.
  int rising = 0;
  for (size_t i = 16385; i < out.size(); ++i) rising += out[i] > out[i - 1] + 0.01f;
  EXPECT_LT(rising, 16384 / 168 * 20);
}

TEST(Vco, ImpulsePairsAfterAPulseAndPositiveTrainsAfterASaw) {
  RecordRig pairs(vco_with_wave(kVcoImpulses));
  const std::vector<float> p = render(pairs, 8192);
  EXPECT_LT(*std::min_element(p.begin(), p.end()), -0.5f);
  RecordRig rig(vco_with_wave(kVcoSaw));
  rig.setInt(kVcoWaveId, kVcoImpulses);
  const std::vector<float> t = render(rig, 8192);
  EXPECT_GT(*std::min_element(t.begin(), t.end()), -0.2f);
  EXPECT_GT(*std::max_element(t.begin(), t.end()), 0.5f);
}

TEST(Vco, ModulationOfOneOctaveDoublesThePitch) {
  RecordRig rig(vco_with_wave(kVcoSine));
  rig.setInt(kVcoMod1Id, 64);
  EXPECT_LT(cents_off(render(rig, 32768, 1.0f), 2 * kMiddleCHzTwoPlaces), 5);
  // Coarse, fine and range at their extremes.
  struct Row {
    int coarse, fine, range;
    double hertz;
  } rows[] = {{64, 64, 2, kMiddleCHzTwoPlaces}, {64, 0, 2, kMiddleCHzTwoPlaces * std::pow(2, -0.25)},
              {64, 127, 2, kMiddleCHzTwoPlaces * std::pow(2, 0.2422)}, {64, 64, 0, kMiddleCHzTwoPlaces / 4},
              {64, 64, 4, kMiddleCHzTwoPlaces * 4},
              {80, 64, 2, std::pow(2, 0.156984993 * 80 - 0.0004921093398 * 6400)}};
  for (const Row& row : rows) {
    RecordRig tuned(vco_with_wave(kVcoSine));
    tuned.setInt(kVcoCoarseId, row.coarse);
    tuned.setInt(kVcoFineId, row.fine);
    tuned.setInt(kVcoRangeId, row.range);
    EXPECT_LT(cents_off(render(tuned, 65536), row.hertz), 6)
        << row.coarse << " " << row.fine << " " << row.range;
  }
}

TEST(VcoState, RoundTripsAndGetThenSetChangesNothing) {
  RecordRig rig(vco_with_wave(kVcoSaw));
  rig.setInt(kVcoCoarseId, 70);
  rig.setInt(kVcoFineId, 20);
  rig.setInt(kVcoRangeId, 3);
  rig.setInt(kVcoMod1Id, 32);
  rig.setInt(kVcoPulseWidthId, 100);
  rig.setInt(kVcoPulseModId, 50);
  const std::string text = rig.saveState();
  EXPECT_EQ(text.substr(0, 25), "   coarse           8.577");
  for (int id = kVcoCoarseId; id <= kVcoPulseModId; ++id) {
    t_parameter_message m = rig.get(id);
    rig.record()->set_parameter(rig.record(), &m);
  }
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(create_vco("44100 1024 osc"));
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  EXPECT_EQ(writer.reports.size(), 9u);
  for (int id = kVcoCoarseId; id <= kVcoPulseModId; ++id)
    EXPECT_EQ(copy.get(id).value.as_int, rig.get(id).value.as_int);
  // A range written with a fraction loads whole; a wave of 7 is kept but changes nothing.
  ASSERT_EQ(copy.loadState("range 1.5 wave_type 7 }"), 0);
  EXPECT_EQ(copy.get(kVcoRangeId).value.as_int, 3);
  EXPECT_EQ(copy.get(kVcoWaveId).value.as_int, 7);
  rig.setFloat(kVcoRangeId, 1.5f);
  EXPECT_EQ(rig.get(kVcoRangeId).value.as_int, 1);
}

TEST(Vco, WildModulationStaysFiniteAndKeepsPlaying) {
  for (int wave : {kVcoSine, kVcoPulse, kVcoSaw, kVcoImpulses}) {
    for (float level : {NAN, INFINITY, -1e30f, 1e30f}) {
      RecordRig rig(vco_with_wave(wave));
      rig.setInt(kVcoMod1Id, 127);
      rig.setInt(kVcoPulseModId, 127);
      const std::vector<float> wild = render(rig, 4096, level, level);
      EXPECT_TRUE(all_finite(wild)) << wave << " " << level;
      EXPECT_TRUE(all_finite(tick(rig, 2048))) << wave << " " << level;
      // Back to no modulation, the block routines play their pitch again at once (the impulse
      // pairs first wait out the interval they scheduled).
      if (wave == kVcoImpulses) continue;
      render(rig, 44100);
      EXPECT_TRUE(has_peak_near(settled(render(rig, 32768), 4096), kMiddleCHzTwoPlaces))
          << wave << " " << level;
    }
  }
}

}  // namespace
