// The vn_vco as heard: the sine and its sub-octave, the band-limited sawtooth and pulse at their
// pitch with their aliasing measured, the sub-octave square, hard sync, the pitch envelope,
// noise, on/off, the parameter answers and the state text, and wild modulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/oscillators/vn_vco.h"
#include "tests/modules/analog/oscillators/oscillator_measures.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace vn_vco_test {
namespace {

// The VCO's middle C: 2^8.03136 Hz.
const double kMiddleC = std::exp2(static_cast<double>(kMiddleCOctavesF));

struct VnVcoInputs {
  float gate = 0, mod1 = 0, mod2 = 0, pwm = 0;
};

std::vector<float> render(RecordRig& rig, int frames, const VnVcoInputs& in = {}) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int, int count) {
    const float values[] = {in.gate, in.mod1, in.mod2, in.pwm};
    for (int k = 1; k <= 4; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = values[k - 1];
  });
  return rig.track(1);
}

ModuleRecord* vn_vco(int wave, int sync = 0) {
  ModuleRecord* record = create_vn_vco("44100 1024 osc");
  for (auto [id, value] : {std::pair{kVnVcoSyncId, sync}, std::pair{kVnVcoWaveId, wave}}) {
    t_parameter_message m{};
    m.kind = kMessageMidiInt;
    m.parameter_id = id;
    m.value.as_int = value;
    record->set_parameter(record, &m);
  }
  return record;
}

// The strongest peak below `band` that is no harmonic of f0, in dB against the strongest peak.
double alias_level(const std::vector<float>& x, double f0, double band) {
  double worst = -200;
  for (const SpectralPeak& p : spectral_peaks(x, kOscillatorRate, 4000, -160)) {
    if (p.frequency > band || p.frequency < 20) continue;
    const double k = std::round(p.frequency / f0);
    if (k >= 1 && std::fabs(p.frequency - k * f0) < 25) continue;
    worst = std::max(worst, p.level);
  }
  return worst;
}

TEST(VnVco, CentredTuningPlaysASineAtMiddleC) {
  RecordRig rig(vn_vco(kVnSine));
  const std::vector<float> out = settled(render(rig, 32768), 4096);
  EXPECT_LT(std::fabs(cents_between(strongest_frequency(out), kMiddleC)), 3);
  EXPECT_NEAR(peak_level(out), 0.7, 0.02);
  EXPECT_EQ(rig.get(kVnVcoPitchId).value.as_int, 1);
  for (int id : {kVnVcoOctaveId, kVnVcoSemitonesId, kVnVcoFineId})
    rig.setInt(id, rig.get(id).value.as_int);
  EXPECT_EQ(rig.get(kVnVcoOctaveId).value.as_int, 3);
  EXPECT_EQ(rig.get(kVnVcoSemitonesId).value.as_int, 12);
  EXPECT_EQ(rig.get(kVnVcoFineId).value.as_int, 64);
}

TEST(VnVco, TuningInOctavesSemitonesAndFineSteps) {
  struct Row {
    int octave, semitones, fine;
    double hertz;
  } rows[] = {{4, 12, 64, 2 * kMiddleC},
              {3, 19, 64, kMiddleC * std::pow(2, 7 / 12.0)},
              {0, 12, 64, kMiddleC / 8},
              {3, 12, 127, kMiddleC * std::pow(2, 0.2422)}};
  for (const Row& row : rows) {
    RecordRig rig(vn_vco(kVnSaw));
    rig.setInt(kVnVcoOctaveId, row.octave);
    rig.setInt(kVnVcoSemitonesId, row.semitones);
    rig.setInt(kVnVcoFineId, row.fine);
    rig.record()->reset(rig.record());
    const double f0 = strongest_frequency(settled(render(rig, 65536), 8192));
    EXPECT_LT(std::fabs(cents_between(f0, row.hertz)), 3)
        << row.octave << " " << row.semitones << " " << row.fine;
  }
}

// What folds back below 5 kHz stays 80 dB under the fundamental up to 784 Hz. In the top
// octaves the harmonics next to the sampling rate fold down close to 0 Hz, where the integral
// that turns the impulses into the wave lifts them by the fundamental over their frequency:
// the 13-crossing window leaves them 73 dB under at worst (3.1 kHz), as an exact model of the
// same impulses does. A misplaced impulse would spread far more.
TEST(VnVco, SawAndPulseKeepTheirAliasingDown) {
  struct Row {
    int octave, semitones;
    double bar;  // dB against the fundamental
  };
  std::vector<Row> rows;
  for (int octave : {1, 2, 3, 4})
    for (int semitones : {12, 19}) rows.push_back({octave, semitones, -80});
  for (auto [octave, semitones] : {std::pair{5, 12}, {5, 16}, {5, 19}, {6, 12}, {6, 19}, {6, 24}})
    rows.push_back({octave, semitones, -72});
  for (int wave : {kVnSaw, kVnPulse}) {
    for (const Row& row : rows) {
      RecordRig rig(vn_vco(wave));
      rig.setInt(kVnVcoOctaveId, row.octave);
      rig.setInt(kVnVcoSemitonesId, row.semitones);
      rig.record()->reset(rig.record());
      const std::vector<float> out = settled(render(rig, 65536 + 8192), 8192);
      const double f0 = strongest_frequency(out);
      const double expected =
          kMiddleC * std::pow(2.0, row.octave - 3 + (row.semitones - 12) / 12.0);
      ASSERT_LT(std::fabs(cents_between(f0, expected)), 3) << wave;
      EXPECT_LT(alias_level(out, f0, 5000), row.bar) << "wave " << wave << " at " << f0 << " Hz";
      EXPECT_TRUE(all_finite(out));
      EXPECT_EQ(count_denormals(out), 0);
    }
  }
}

TEST(VnVco, ThePulseIsHighForItsWidthAndTheSawRisesByOnePerCycle) {
  RecordRig pulse(vn_vco(kVnPulse));
  const std::vector<float> p = render(pulse, 32768);
  EXPECT_NEAR(duty_cycle(p, 30000, 32768), 0.2, 0.02);
  EXPECT_NEAR(std::accumulate(p.begin() + 16384, p.end(), 0.0) / 16384, 0.0, 0.02);
  pulse.setInt(kVnVcoPulseWidthId, 127);  // half the period
  EXPECT_NEAR(duty_cycle(render(pulse, 32768), 30000, 32768), 0.5, 0.02);
  RecordRig saw(vn_vco(kVnSaw));
  const std::vector<float> w = render(saw, 32768);
  const auto [lo, hi] = std::minmax_element(w.begin() + 16384, w.end());
  EXPECT_GT(*hi - *lo, 0.95f);
  EXPECT_LT(*hi - *lo, 1.3f);
  int falling = 0;
  for (size_t i = 16385; i < w.size(); ++i) falling += w[i] < w[i - 1] - 0.01f;
  EXPECT_LT(falling, 16384 / 168 * 16);  // a drop per cycle, the rest rises
}

TEST(VnVco, TheSubAddsTheOctaveBelow) {
  for (int wave : {kVnSine, kVnSaw, kVnPulse}) {
    RecordRig rig(vn_vco(wave));
    rig.setInt(kVnVcoSubId, 127);
    const std::vector<SpectralPeak> peaks =
        spectral_peaks(settled(render(rig, 32768), 8192), kOscillatorRate, 20, -40);
    const SpectralPeak* sub = nearest_peak(peaks, kMiddleC / 2);
    ASSERT_NE(sub, nullptr) << wave;
    EXPECT_LT(std::fabs(cents_between(sub->frequency, kMiddleC / 2)), 5) << wave;
    EXPECT_GT(sub->level, -12) << wave;
  }
  // Sub 127 also sets the sync ratio to 20; a loaded sub line does the same through its step.
  RecordRig rig(vn_vco(kVnSaw));
  rig.setInt(kVnVcoSubId, 127);
  EXPECT_EQ(rig.get(kVnVcoSubId).value.as_int, 127);
  EXPECT_EQ(rig.get(kVnVcoRatioId).value.as_int, 127);
  RecordRig loaded(vn_vco(kVnSaw));
  ASSERT_EQ(loaded.loadState("sub_amount 1 }"), 0);
  EXPECT_EQ(loaded.get(kVnVcoRatioId).value.as_int, 127);
}

// Synchronised, the wave repeats at the master's period whatever the slave's ratio.
TEST(VnVco, HardSyncRepeatsAtTheMastersPitch) {
  for (int wave : {kVnSaw, kVnPulse}) {
    RecordRig rig(vn_vco(wave, 1));
    rig.setFloat(kVnVcoRatioId, 127.0f * std::log(1.7f) / std::log(20.0f));  // ratio 1.7
    const std::vector<float> out = settled(render(rig, 65536 + 8192), 8192);
    const std::vector<SpectralPeak> peaks = spectral_peaks(out, kOscillatorRate, 12, -40);
    ASSERT_FALSE(peaks.empty());
    for (const SpectralPeak& p : peaks) {
      const double k = std::round(p.frequency / kMiddleC);
      EXPECT_LT(std::fabs(p.frequency - k * kMiddleC), 3.0) << wave << " " << p.frequency;
    }
    EXPECT_TRUE(all_finite(out));
  }
}

TEST(VnVco, ThePitchEnvelopeFallsAnOctaveOverItsTime) {
  RecordRig rig(vn_vco(kVnSine));
  rig.setPhysical(kVnVcoEnvPhysicalId, 1.0f);  // one octave up at the gate, falling over 0.3 s
  VnVcoInputs gate;
  gate.gate = 1.0f;
  render(rig, 100);
  rig.clearTracks();
  rig.render(44100, 256, [&](int offset, int count) {
    for (int k = 1; k <= 4; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = k == 1 && offset + i >= 100 ? 1.0f : 0.0f;
  });
  const std::vector<float>& out = rig.track(1);
  const auto crossings = [&out](int from, int to) {
    int n = 0;
    for (int i = from + 1; i < to; ++i) n += (out[i - 1] < 0) != (out[i] < 0);
    return n / 2.0 / ((to - from) / kOscillatorRate);
  };
  EXPECT_NEAR(crossings(100 + 400, 100 + 2600), 2 * kMiddleC * std::pow(2, -1.1 / 13.8), 25);
  EXPECT_NEAR(crossings(30000, 44100), kMiddleC, 3);
}

TEST(VnVco, NoiseOffAndStoredWaves) {
  RecordRig noise(vn_vco(kVnNoise));
  const std::vector<float> n = render(noise, 8192);
  EXPECT_LE(peak_level(n), 0.9 + 1e-6);
  EXPECT_GT(rms(n, 0, 8192), 0.4);
  RecordRig off(vn_vco(kVnSaw));
  off.setInt(kOnOffParameterId, 0);
  off.output(2)[0] = 0.25f;
  for (float x : render(off, 2048)) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(off.output(2)[0], 0.25f);  // never written
  RecordRig stored(vn_vco(kVnSine));
  stored.setInt(kVnVcoWaveId, 9);
  EXPECT_EQ(stored.get(kVnVcoWaveId).value.as_int, 9);
  const double f0 = strongest_frequency(settled(render(stored, 32768), 4096));
  EXPECT_LT(std::fabs(cents_between(f0, kMiddleC)), 3);
}

TEST(VnVcoState, MessagesOfEachKindAndTheStateTextRoundTrip) {
  RecordRig rig(vn_vco(kVnPulse));
  rig.setFloat(kVnVcoMod2PhysicalId, 0.5f);  // acts only as a physical value
  EXPECT_EQ(rig.get(kVnVcoMod2PhysicalId).value.as_float, 0.0f);
  rig.setPhysical(kVnVcoMod1Id, 64.0f);  // a MIDI number whatever the kind
  EXPECT_EQ(rig.get(kVnVcoMod1Id).value.as_int, 64);
  rig.setPhysical(kVnVcoMod2PhysicalId, -0.5f);
  EXPECT_EQ(rig.get(kVnVcoMod2PhysicalId).kind, kMessagePhysical);
  EXPECT_EQ(rig.get(kVnVcoMod2PhysicalId).value.as_float, -0.5f);
  EXPECT_EQ(rig.get(kVnVcoMod2InvId).value.as_int, 1);
  ASSERT_EQ(rig.loadState("pitch_env_amount 0.015 }"), 0);
  rig.setInt(kVnVcoEnvAmountId, 0);
  EXPECT_EQ(rig.get(kVnVcoEnvAmountId).value.as_int, 0);
  rig.setInt(kVnVcoEnvAmountId, 1);
  EXPECT_EQ(rig.get(kVnVcoEnvAmountId).value.as_int, 1);
  const std::pair<int, int> settings[] = {
      {kVnVcoOctaveId, 4},      {kVnVcoSemitonesId, 15},  {kVnVcoFineId, 90},
      {kVnVcoMod2Id, 30},       {kVnVcoPulseWidthId, 50}, {kVnVcoPulseModId, 40},
      {kVnVcoEnvTimeId, 70},    {kVnVcoEnvInvId, 1},      {kVnVcoSubOnlyId, 60}};
  for (auto [id, value] : settings) rig.setInt(id, value);
  const std::string text = rig.saveState();
  EXPECT_EQ(text.substr(0, 54),
            "   on_off                1\n   semitones             3\n");
  // Every MIDI-valued id: all but the pitch and the physical depths.
  std::vector<int> ids;
  for (int id = kVnVcoOctaveId; id <= kVnVcoRatioId; ++id)
    if (id != kVnVcoPitchId) ids.push_back(id);
  ids.push_back(kOnOffParameterId);
  for (int id : ids) {
    t_parameter_message m = rig.get(id);
    rig.record()->set_parameter(rig.record(), &m);
  }
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(create_vn_vco("44100 1024 osc"));
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  EXPECT_EQ(writer.reports.size(), 17u);
  EXPECT_EQ(writer.reports[0].parameterId, kOnOffParameterId);
  // The ratio has no line: a load takes it from the sub's step.
  for (int id : ids) {
    if (id == kVnVcoRatioId) continue;
    EXPECT_EQ(copy.get(id).value.as_int, rig.get(id).value.as_int) << id;
  }
  EXPECT_EQ(copy.get(kVnVcoRatioId).value.as_int, 60);
}

// Physical depths beyond what the state text keeps are held to it: a saved oscillator reloads
// as it was.
TEST(VnVcoState, PhysicalDepthsBeyondTheStateLimitReloadAsSaved) {
  for (int id : {kVnVcoMod1PhysicalId, kVnVcoMod2PhysicalId, kVnVcoPulseModPhysicalId,
                 kVnVcoEnvPhysicalId}) {
    for (float x : {1e30f, -1e30f}) {
      SCOPED_TRACE(std::to_string(id) + " " + std::to_string(x));
      RecordRig rig(vn_vco(kVnPulse));
      rig.setPhysical(id, x);
      const std::string text = rig.saveState();
      RecordRig copy(create_vn_vco("44100 1024 osc"));
      ASSERT_EQ(copy.loadState(text + "}"), 0);
      EXPECT_EQ(copy.saveState(), text);
    }
  }
}

// The sinc table is built once: records created while another plays leave its sound alone.
TEST(VnVco, NewRecordsLeaveAPlayingOneAsItWas) {
  RecordRig alone(vn_vco(kVnSaw));
  RecordRig playing(vn_vco(kVnSaw));
  std::vector<float> expected = render(alone, 2048), heard = render(playing, 1024);
  for (int k = 0; k < 4; ++k) RecordRig(create_vn_vco("48000 1024 other")).process(256);
  const std::vector<float> rest = render(playing, 1024);
  heard.insert(heard.end(), rest.begin(), rest.end());
  EXPECT_EQ(heard, expected);
}

TEST(VnVco, WildModulationStaysFinite) {
  for (int sync : {0, 1}) {
    for (int wave : {kVnSine, kVnSaw, kVnPulse, kVnSyncPulse}) {
      for (float level : {NAN, INFINITY, -1e30f, 1e30f}) {
        RecordRig rig(vn_vco(wave, sync));
        for (int id : {kVnVcoMod1Id, kVnVcoMod2Id, kVnVcoPulseModId}) rig.setInt(id, 127);
        rig.setPhysical(kVnVcoEnvPhysicalId, -6.0f);
        VnVcoInputs wild{1.0f, level, level, level};
        EXPECT_TRUE(all_finite(render(rig, 4096, wild))) << wave << " " << level;
        EXPECT_TRUE(all_finite(render(rig, 4096))) << wave << " " << level;
      }
    }
  }
}

}  // namespace

}  // namespace vn_vco_test
