// The voltage-controlled filters: responses against their designs, the modulation inputs in
// octaves with the inverter on the second, the 0.9 pi ceiling, refreshes, single frames against
// blocks, state texts and wild input.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/pole_pair.h"
#include "modules/analog/filters/filter_support.h"
#include "modules/analog/filters/vc_filters.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/modules/analog/line_memory.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace vc_filters_test {
namespace {


using Creator = ModuleRecord* (*)(const char*);

struct VcCase {
  const char* key;
  Creator create;
};

const VcCase kAll[] = {{"vlowpass2", create_vlowpass2},
                       {"vhighpass2", create_vhighpass2},
                       {"vlowpass4", create_vlowpass4},
                       {"vbandpass2", create_vbandpass2}};

double damping_of(double r) { return ((0.001 - r) * 0.02 + 1) * 0.99 + 0.0001; }

// The design's magnitude in dB at w for a pair of angle wc, coefficients in single precision.
double design_db(const std::string& key, float wc, float d, double w) {
  const float decay = std::exp(-d * wc), theta = wc * std::sqrt(1 - d * d);
  const float a1 = -2 * decay * std::cos(theta), a2 = std::exp(-2 * d * wc);
  const std::vector<double> a{1, a1, a2};
  if (key == "vbandpass2") {
    const float g = decay * std::sin(theta);
    return transfer_db({g, -g}, a, w);
  }
  const float b0 = 1 + a1 + a2;
  if (key == "vlowpass4") return 2 * transfer_db({0, b0}, a, w);
  if (key == "vhighpass2") return transfer_db({1, a1 - b0, a2}, a, w);  // 1 - b0 z^-1 / A
  return transfer_db({0, b0}, a, w);
}

TEST(VcFilters, UnmodulatedResponsesMatchTheirDesigns) {
  const struct {
    double rate, hz, resonance;
  } settings[] = {{44100, 800, 1}, {44100, 2500, 40}, {96000, 6000, 25}};
  for (const VcCase& c : kAll) {
    for (const auto& s : settings) {
      const std::string text = std::to_string(s.rate) + " 1024 " + std::to_string(s.hz) + " " +
                               std::to_string(s.resonance) + " f";
      RecordRig rig(c.create(text.c_str()));
      const std::vector<float> h = impulse_response(rig, 1 << 16);
      std::vector<double> frequencies;
      for (double f = 40; f < s.rate * 0.45; f *= 1.41) frequencies.push_back(f);
      const std::vector<double> measured = response_db(h, s.rate, frequencies);
      const float wc = static_cast<float>(2 * kPi * s.hz / s.rate);
      const float d = static_cast<float>(damping_of(s.resonance));
      for (size_t i = 0; i < frequencies.size(); ++i) {
        const double expected = design_db(c.key, wc, d, 2 * kPi * frequencies[i] / s.rate);
        if (expected < -90) continue;
        EXPECT_NEAR(measured[i], expected, 0.05 + std::fabs(expected) * 0.003)
            << c.key << ' ' << s.hz << " Hz, at " << frequencies[i];
      }
    }
  }
}

// The ringing frequency of a resonant filter with the modulation inputs held.
double ringing_frequency(Creator create, float u1, float u2, int depth1, int depth2, int inverter) {
  RecordRig rig(create("44100 1024 1000 49 f"));
  rig.setInt(kFilterDepth1Id, depth1);
  rig.setInt(kFilterDepth2Id, depth2);
  rig.setInt(kFilterInverterId, inverter);
  rig.render(8192 + 1200, 256, [&](int offset, int count) {
    std::fill(rig.input(1), rig.input(1) + count, 0.0f);
    if (offset == 1280) rig.input(1)[0] = 1.0f;
    std::fill(rig.input(2), rig.input(2) + count, u1);
    std::fill(rig.input(3), rig.input(3) + count, u2);
  });
  const std::vector<float> h(rig.track(1).begin() + 1280, rig.track(1).end());
  const std::vector<SpectralPeak> peaks = spectral_peaks(h, 44100, 1);
  return peaks.empty() ? 0 : peaks[0].frequency;
}

TEST(VcFilters, ModulationMovesTheFrequencyInOctavesAndTheInverterFlipsTheSecondInput) {
  const struct {
    float u1, u2;
    int depth1, depth2, inverter;
    double ratio;
  } rows[] = {{1, 0, 64, 0, 0, 2},   {-1, 0, 64, 0, 0, 0.5}, {0, 1, 0, 64, 0, 2},
              {0, 1, 0, 64, 1, 0.5}, {1, 1, 64, 64, 1, 1},   {0.5f, 0, 64, 0, 0, 1.41421}};
  for (const VcCase& c : kAll) {
    if (std::string(c.key) == "vhighpass2") continue;  // no ringing to measure on its own
    const double base = ringing_frequency(c.create, 0, 0, 0, 0, 0);
    for (const auto& r : rows) {
      const double f = ringing_frequency(c.create, r.u1, r.u2, r.depth1, r.depth2, r.inverter);
      EXPECT_LT(std::fabs(cents_between(f, base * r.ratio)), 6)
          << c.key << " u " << r.u1 << ' ' << r.u2 << " inverter " << r.inverter;
    }
  }
}

TEST(VcFilters, TheAngleNeverExceedsNineTenthsOfPi) {
  for (const VcCase& c : kAll) {
    if (std::string(c.key) == "vhighpass2") continue;
    const double f = ringing_frequency(c.create, 1e30f, 0, 127, 0, 0);
    EXPECT_NEAR(f, 0.45 * 44100, 300) << c.key;
  }
}

TEST(VcFilters, AModulationChangeActsAtTheNextRefresh) {
  for (const VcCase& c : kAll) {
    RecordRig steady(c.create("44100 1024 1000 30 f")), stepped(c.create("44100 1024 1000 30 f"));
    for (RecordRig* rig : {&steady, &stepped}) {
      rig->setInt(kFilterDepth1Id, 64);
      const float after = rig == &stepped ? 1.0f : 0.0f;
      rig->render(600, 100, [&](int offset, int count) {
        for (int i = 0; i < count; ++i) {
          rig->input(1)[i] = std::sin((offset + i) * 0.1f);
          rig->input(2)[i] = offset + i >= 500 ? after : 0.0f;
        }
      });
    }
    // Refreshes fall on frames 11, 23, ...: 503 is the first at or after 500.
    int first = 0;
    while (first < 600 && steady.track(1)[first] == stepped.track(1)[first]) ++first;
    EXPECT_GE(first, 503) << c.key;
    EXPECT_LE(first, 505) << c.key;
  }
}

TEST(VcFilters, SingleFramesGiveWhatBlocksGive) {
  for (const VcCase& c : kAll) {
    RecordRig block(c.create("44100 1024 700 20 f")), single(c.create("44100 1024 700 20 f"));
    for (RecordRig* rig : {&block, &single}) {
      rig->setInt(kFilterCutoffId, 90);
      rig->setInt(kFilterDepth1Id, 40);
    }
    block.render(500, 100, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        block.input(1)[i] = std::sin((offset + i) * 0.05f);
        block.input(2)[i] = std::sin((offset + i) * 0.01f);
      }
    });
    for (int n = 0; n < 500; ++n) {
      single.input(1)[0] = std::sin(n * 0.05f);
      single.input(2)[0] = std::sin(n * 0.01f);
      single.record()->tick(single.record());
      const float expected = block.track(1)[n];
      // The band-pass's blocks add the denormal offset.
      EXPECT_NEAR(single.output(1)[0], expected, 1e-6f) << c.key << " frame " << n;
    }
  }
  RecordRig high(create_vhighpass2("44100 1024 300 1 f"));
  EXPECT_LT(std::fabs(held_input(high, 44100, 0.5f).back()), 1e-5f);  // b0 in single precision
}

TEST(VcFilters, TheInverterAndItsStateLines) {
  RecordRig rig(create_vlowpass2("44100 1024 500 1 f"));
  rig.setInt(kFilterDepth2Id, 64);
  rig.setInt(kFilterInverterId, 1);
  EXPECT_EQ(rig.get(kFilterDepth2Id).value.as_int, 64);
  EXPECT_EQ(rig.get(kFilterInverterId).value.as_int, 1);
  EXPECT_EQ(rig.saveState(),
            "   cutoff       500\n   resonance    0.97032\n   modulation1  0\n"
            "   modulation2  -1\n   inv          -1\n");
  ASSERT_EQ(rig.loadState(" modulation2 2 inv -1 }"), 0);
  EXPECT_NE(rig.saveState().find("modulation2  -2\n"), std::string::npos);
  ASSERT_EQ(rig.loadState(" modulation2 -3 inv -1 }"), 0);
  EXPECT_NE(rig.saveState().find("modulation2  -3\n"), std::string::npos);
  ASSERT_EQ(rig.loadState(" inv 1 }"), 0);
  EXPECT_NE(rig.saveState().find("modulation2  3\n"), std::string::npos);
  RecordRig band(create_vbandpass2("44100 1024 441 1 f"));
  EXPECT_EQ(band.saveState(),
            "   cutoff       0.01\n   resonance    0.97032\n   mod1         0\n"
            "   mod2         0\n   inv          1\n");
  int result = 0;
  band.get(6, &result);
  EXPECT_EQ(result, 1);
}

TEST(VcFilters, ControlsRoundTripThroughMessagesAndStateText) {
  for (const VcCase& c : kAll) {
    RecordRig rig(c.create("44100 1024 500 1 f"));
    const std::vector<int> ids{kFilterCutoffId, kFilterResonanceId, kFilterDepth1Id,
                               kFilterDepth2Id, kFilterInverterId};
    expect_controls_round_trip(rig, ids, c.create("44100 1024 500 1 f"));
    for (int id : ids) rig.setInt(id, 37);
    expect_controls_round_trip(rig, ids, c.create("44100 1024 500 1 f"));
  }
}

TEST(VcFilters, WildInputStaysFinite) {
  const char* const states[] = {" cutoff nan resonance inf modulation1 1e30 mod1 1e30 }",
                                " cutoff -1e30 resonance -5 modulation2 -1e30 mod2 -1e30 inv 0 }",
                                " cutoff 1e30 resonance 1e30 }", " cutoff 0 resonance 0 }"};
  for (const VcCase& c : kAll) {
    for (const char* state : states) {
      for (float u : {1e30f, -1e30f, std::nanf(""), 3.0f}) {
        RecordRig rig(c.create("44100 1024 500 50 f"));
        rig.loadState(state);
        rig.setFloat(kFilterDepth1Id, 127);
        rig.record()->set_sampling_rate(rig.record(), 0);
        rig.clearTracks();
        rig.render(8192, 256, [&](int offset, int count) {
          std::fill(rig.input(1), rig.input(1) + count, 0.0f);
          if (offset == 0) rig.input(1)[0] = 1.0f;
          std::fill(rig.input(2), rig.input(2) + count, u);
        });
        EXPECT_TRUE(all_finite(rig.track(1))) << c.key << state << u;
        EXPECT_EQ(count_denormals(rig.track(1)), 0) << c.key << state << u;
      }
    }
  }
}

// Every parameter at its top (16384 Hz, the least damping, five octaves a unit on both modulation
// inputs, the second inverted), white noise at full scale on the signal and `reach` times that on
// both modulation inputs, for `seconds`.
StressPeaks levels_at_the_top(const VcCase& c, int rate, int seconds, float reach,
                               const std::vector<float>& noise) {
  RecordRig rig(c.create((std::to_string(rate) + " 1024 500 0 f").c_str()));
  for (const int id : {kFilterCutoffId, kFilterResonanceId, kFilterDepth1Id, kFilterDepth2Id,
                       kFilterInverterId})
    rig.setInt(id, 127);
  rig.render(seconds * rate, 256, [&](int offset, int count) {
    for (int k = 1; k <= 3; ++k)
      for (int i = 0; i < count; ++i)
        rig.input(k)[i] = (k == 1 ? 1.0f : reach) *
                          noise[static_cast<size_t>(offset + i + 33331 * k) % noise.size()];
  });
  return stress_peaks(rig.track(1));
}

// The angle jumps by up to twenty octaves every refresh. A pair at the least damping peaks at
// 1 / (2 x 0.0001) = 5000 times its input, the four-pole at 5000^2; the outputs stay within twice
// that. Such a resonance takes seconds to build (its decay time is 1 / (d w) samples), so it may
// still rise from the second quarter of four seconds to the last, though not as a runaway would.
// Jumps that pump a section's state take it to NaN within a second.
TEST(VcFilters, EveryParameterAtItsTopWithNoiseOnTheModulationStaysBounded) {
  const std::vector<float> noise = noise_stretch(102);
  for (const VcCase& c : kAll) {
    const double peak_gain = std::string(c.key) == "vlowpass4" ? 2.5e7 : 5000;
    for (const int rate : {8000, 44100, 96000}) {
      const StressPeaks levels = levels_at_the_top(c, rate, 4, 1.0f, noise);
      EXPECT_TRUE(levels.settled_within(2 * peak_gain, 3))
          << c.key << " at " << rate << " Hz: " << levels.text();
    }
  }
}

// The modulation inputs at +-5 (the reach a pitch input is driven to): the angle falls up to 49
// octaves below the top, where its single-precision design lay on z = 1, a pair the retune guard
// read as no ringing: a ringing of the top corner that passes through it unmeasured comes back
// louder at each return, to NaN within 2300 frames at every rate. A pair at the least
// damping and the top angle 0.9 pi peaks at tan(0.45 pi) / (0.9 pi x 0.0001) = 22331 times its
// input (the low-pass's gain 1 + a1 + a2 rises with the angle), the band-pass at 1 / (2 x 0.0001)
// = 5000 and the four-pole at 22331^2; no output passes its own peak.
TEST(VcFilters, ModulationFarBelowTheRangeStaysWithinThePeakGain) {
  constexpr double kTopPeak = 22331;
  const double peaks[] = {kTopPeak, kTopPeak + 1, kTopPeak * kTopPeak, 5000};  // as in kAll
  const std::vector<float> noise = noise_stretch(102);
  for (size_t n = 0; n < std::size(kAll); ++n) {
    for (const int rate : {8000, 44100, 192000}) {
      const StressPeaks levels = levels_at_the_top(kAll[n], rate, 1, 5.0f, noise);
      EXPECT_TRUE(levels.finite && levels.whole <= peaks[n])
          << kAll[n].key << " at " << rate << " Hz: " << levels.text();
    }
  }
}

// The low-passes as their recurrences run them without a retune guard: the corner moved every
// 12th frame by `octaves` and held below 0.9 pi.
std::vector<float> unguarded_lowpass(bool cascade, float w, float d, const std::vector<float>& x,
                                     const std::vector<float>& octaves) {
  const auto pair = [&](float u) {
    return lowpass_pole_pair(std::min(w * octave_factor(u), kHighestDesignAngle),
                             cascade ? cascade_damping(d) : d);
  };
  PolePair k = pair(0);
  float m[5] = {};
  std::vector<float> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    if (i % 12 == 11) k = pair(octaves[i]);
    const float s_before = m[0];
    y[i] = run_delayed_lowpass(k, x[i], m[4], m[0], m[1]);
    if (cascade) y[i] = run_lowpass_recursion(k, s_before, m[2], m[3]);
  }
  return y;
}

double window_rms(const std::vector<float>& y, size_t from, size_t count) {
  double energy = 0;
  for (size_t i = from; i < from + count; ++i) energy += static_cast<double>(y[i]) * y[i];
  return std::sqrt(energy / count);
}

// LFO sweeps of up to 2 Hz and envelopes, at any depth and resonance, are heard as the bare
// recurrences give them: the retune guard holds only what no sweep a player makes can raise.
// Every 50 ms of a saw at 110 Hz is within 0.1 dB of the unguarded filter's.
TEST(VcFilters, SweepsAndEnvelopesOfTheCornerAreNeverHeld) {
  constexpr int kRate = 44100, kFrames = 2 * kRate, kWindow = kRate / 20;
  const std::function<float(int)> sweeps[] = {
      [](int n) { return std::sin(2 * kPiF * 0.3f * n / kRate); },
      [](int n) { return std::sin(2 * kPiF * 2.0f * n / kRate); },
      [](int n) {  // 10 ms up, then down in 20 ms, twice a second
        const float t = std::fmod(static_cast<float>(n) / kRate, 0.5f);
        return t < 0.01f ? t / 0.01f : std::exp(-(t - 0.01f) / 0.02f);
      }};
  std::vector<float> x(kFrames), u(kFrames), octaves_moved(kFrames);
  for (int n = 0; n < kFrames; ++n) x[n] = std::fmod(n * 110.0f / kRate, 1.0f) - 0.5f;
  for (const bool cascade : {false, true}) {
    for (const int depth : {64, 100, 127}) {
      const float octaves = (std::exp(depth * 0.02166084939f) - 1) / 3;
      for (const float resonance : {40.0f, 48.0f, 50.0f}) {
        for (const auto& sweep : sweeps) {
          for (int n = 0; n < kFrames; ++n) {
            u[n] = sweep(n);
            octaves_moved[n] = octaves * u[n];
          }
          const std::string text = "44100 1024 1000 " + std::to_string(resonance) + " f";
          RecordRig rig(cascade ? create_vlowpass4(text.c_str()) : create_vlowpass2(text.c_str()));
          rig.setInt(kFilterDepth1Id, depth);
          rig.render(kFrames, 256, [&](int offset, int count) {
            std::copy(x.begin() + offset, x.begin() + offset + count, rig.input(1));
            std::copy(u.begin() + offset, u.begin() + offset + count, rig.input(2));
            std::fill(rig.input(3), rig.input(3) + count, 0.0f);
          });
          const std::vector<float> bare = unguarded_lowpass(
              cascade, 2 * kPiF * 1000 / kRate, damping_of_resonance(resonance), x, octaves_moved);
          for (int from = 0; from + kWindow <= kFrames; from += kWindow) {
            const double heard = window_rms(rig.track(1), from, kWindow);
            const double expected = window_rms(bare, from, kWindow);
            EXPECT_NEAR(20 * std::log10(heard / expected), 0, 0.1)
                << (cascade ? "vlowpass4" : "vlowpass2") << " depth " << depth << " resonance "
                << resonance << " at " << from;
          }
        }
      }
    }
  }
}

}  // namespace

}  // namespace vc_filters_test
