// The swept delays measured from rendered signals: the flanger's and the stereo chorus's delays
// (fixed, swept by the modulation input, inverted on the right), their feedback and cross
// feedback, the pitch shifter's shift and period, the limits on outside settings and the
// state texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "dsp/slewed_tap.h"
#include "modules/analog/modulation/choruses.h"
#include "modules/analog/modulation/modulated_delays.h"
#include "tests/modules/analog/effect_round_trip.h"
#include "tests/modules/analog/line_memory.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"
#include "tests/support/stress_play.h"

namespace {

// The delay of an impulse response between two frames: its centre of gravity (exact for the
// quadratic weights, which interpolate straight lines exactly).
double modulated_delays_centroid(const std::vector<float>& y, int from, int to) {
  double sum = 0, moment = 0;
  for (int n = from; n < to; ++n) {
    sum += y[n];
    moment += static_cast<double>(n) * y[n];
  }
  return moment / sum;
}

// Renders with input `input` carrying an impulse at frame `at` and the others set by `level`.
void render(RecordRig& rig, int frames, int input, int at,
            const std::function<float(int, int)>& level = nullptr) {
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i)
      for (int k = 1; k <= rig.record()->input_count; ++k)
        rig.input(k)[i] = k == input ? (offset + i == at ? 1.0f : 0.0f)
                                     : (level ? level(k, offset + i) : 0.0f);
  });
}

ModuleRecord* flanger(const char* fields = "0.0038 0 0 1") {
  return create_flanger((std::string("44100 1024 ") + fields + " fl").c_str());
}
ModuleRecord* chorus(const char* fields = "0.0038 0 0 1") {
  return create_stereo_chorus((std::string("44100 1024 ") + fields + " ch").c_str());
}

TEST(Flanger, AFixedDelayOfTheBaseDelayAndHalfASample) {
  RecordRig rig(flanger());
  render(rig, 400, 1, 10);
  // 167.58 samples, the fraction cut to 1/64.
  EXPECT_NEAR(modulated_delays_centroid(rig.track(1), 0, 400) - 10, 0.0038 * 44100, 1 / 64.0);
  RecordRig dry(flanger("0.0038 0 0 0"));
  render(dry, 400, 1, 10);
  EXPECT_EQ(dry.track(1)[10], 1.0f);
  EXPECT_EQ(peak_level(std::vector<float>(dry.track(1).begin() + 11, dry.track(1).end())), 0.0);
  rig.setInt(kFlangerDelayId, 127);
  EXPECT_EQ(rig.get(kFlangerDelayReadoutId).value.as_int, 92);  // 4096 samples
  rig.setInt(kFlangerDelayId, 64);  // 4096 (64/127)^3 = 524.2 samples
  rig.clearTracks();
  render(rig, 1200, 1, 600);
  EXPECT_NEAR(modulated_delays_centroid(rig.track(1), 600, 1200) - 600,
              4096 * std::pow(64 / 127.0, 3) + 0.5, 1 / 64.0);
}

TEST(Flanger, TheModulationInputSweepsTheDelay) {
  // A modulation of m scales the base delay by 1 + modulation x m once the tap has slewed there.
  for (const float m : {0.5f, -0.5f}) {
    RecordRig rig(flanger("0.0038 0 1 1"));
    render(rig, 1400, 1, 800, [m](int, int) { return m; });
    EXPECT_NEAR(modulated_delays_centroid(rig.track(1), 800, 1400) - 800,
                (0.0038 * 44100 - 0.5) * (1 + m) + 0.5, 1 / 64.0)
        << m;
  }
}

TEST(Flanger, FeedbackMakesAComb) {
  RecordRig rig(flanger("0.0038 0.5 0 1"));
  rig.setInt(kFlangerDelayId, 50);  // 4096 (50/127)^3 = 249.9 samples
  render(rig, 2000, 1, 10, nullptr);
  const double d = 4096 * std::pow(50 / 127.0, 3) + 0.5;
  const std::vector<float>& y = rig.track(1);
  const double first = modulated_delays_centroid(y, 10, 10 + static_cast<int>(1.5 * d));
  const double second =
      modulated_delays_centroid(y, 10 + static_cast<int>(1.5 * d), 10 + static_cast<int>(2.5 * d));
  EXPECT_NEAR(second - first, d, 0.05);
  double e1 = 0, e2 = 0;
  for (int n = 10; n < 10 + static_cast<int>(1.5 * d); ++n) e1 += y[n];
  for (int n = 10 + static_cast<int>(1.5 * d); n < 10 + static_cast<int>(2.5 * d); ++n) e2 += y[n];
  EXPECT_NEAR(e2 / e1, 0.5, 1e-3);
}

TEST(Flanger, OutsideSettingsStayFiniteAndTheStateRoundTrips) {
  RecordRig rig(flanger("0.0038 0.9 0.5 1"));
  for (const float v : {1e30f, -1e30f})
    for (int id = kFlangerDelayId; id <= kFlangerDepthId; ++id) rig.setFloat(id, v);
  rig.loadState("delay 1e30 feedback 1e9 modulation 1e38 depth nan }");
  render(rig, 20000, 1, 10, [](int, int n) { return n % 2 ? 1e30f : -1e30f; });
  EXPECT_TRUE(all_finite(rig.track(1)));
  RecordRig other(flanger());
  other.setInt(kFlangerDelayId, 40);
  other.setInt(kFlangerFeedbackId, 70);
  other.setInt(kFlangerModulationId, 90);
  other.setInt(kFlangerDepthId, 33);
  const std::string text = expect_ids_round_trip(other, {1, 2, 3, 4, 5}, flanger());
  EXPECT_EQ(text.substr(0, 29), "   delay          0.00291329\n");  // (40/127)^3 x 4096 + 0.5 samples
}

TEST(StereoChorus, DepthAndTheInvertedRightSweep) {
  RecordRig dry(chorus("0.0038 0 0 0"));
  render(dry, 100, 2, 5);
  EXPECT_EQ(dry.track(2)[5], 1.0f);
  // With inv a positive modulation lengthens the left delay and shortens the right one.
  RecordRig rig(chorus("0.0038 0 1 1"));
  rig.setInt(kChorusInvertId, 1);
  const double base = 0.0038 * 44100 - 0.5;
  for (const int side : {1, 2}) {
    rig.clearTracks();
    render(rig, 1400, side, 800, [](int k, int) { return k == 3 ? 0.25f : 0.0f; });
    const double expected = base * (side == 1 ? 1.25 : 0.75) + 0.5;
    EXPECT_NEAR(modulated_delays_centroid(rig.track(side), 800, 1400) - 800, expected, 1 / 64.0)
        << side;
  }
}

TEST(StereoChorus, CrossFeedbackAloneBouncesBetweenTheLines) {
  RecordRig rig(chorus("0.0038 0 0 1"));
  rig.setInt(kChorusCrossFeedbackId, 64);  // 0.5
  render(rig, 1000, 1, 10);
  const double d = 0.0038 * 44100;
  EXPECT_NEAR(modulated_delays_centroid(rig.track(1), 0, 300) - 10, d, 1 / 64.0);
  EXPECT_NEAR(modulated_delays_centroid(rig.track(2), 0, 500) - 10, 2 * d,
              2 / 64.0);  // the echo crossed over
  double first = 0, crossed = 0;
  for (int n = 0; n < 300; ++n) first += rig.track(1)[n];
  for (int n = 0; n < 500; ++n) crossed += rig.track(2)[n];
  EXPECT_NEAR(crossed / first, 0.5, 1e-4);
  EXPECT_EQ(rig.get(kChorusLeftReadoutId).value.as_int, 3);
}

TEST(StereoChorus, RunawayFeedbackAndOutsideSettingsStayFinite) {
  RecordRig rig(chorus("0.001 0.99 0 1"));
  // Own and cross feedback together grow.
  for (const int id : {kChorusLeftFeedbackId, kChorusRightFeedbackId, kChorusCrossFeedbackId})
    rig.setInt(id, 127);
  render(rig, 200000, 1, 10, [](int k, int n) { return k == 2 ? std::sin(n * 0.01f) : 0.0f; });
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_TRUE(all_finite(rig.track(2)));
  rig.loadState("delay_l -5 delay_r 1e30 modulation inf depth 1e9 feedback_c -1e9 }");
  rig.clearTracks();
  render(rig, 10000, 1, 10, [](int k, int) { return k == 3 ? 1e30f : 0.0f; });
  EXPECT_TRUE(all_finite(rig.track(1)));
}

// Own and cross feedback set together past a whole loop gain (the MIDI values adding up past
// 127), both lines at the same short delay, both fed white noise at full scale: the loops ring
// within a comb's gain and die away once the input stops.
TEST(StereoChorus, FeedbackSetsAddingUpPastOneRingDown) {
  struct Case {
    int left, right, cross;
  };
  const Case cases[] = {{127, 127, 127}, {127, 0, 127}, {0, 127, 90}, {100, 100, 60}, {127, 127, 1}};
  const std::vector<float> noise = noise_stretch(53);
  constexpr int kDriven = 88200;
  for (const Case& c : cases) {
    RecordRig rig(chorus("0.001 0 0 1"));
    rig.setInt(kChorusLeftFeedbackId, c.left);
    rig.setInt(kChorusRightFeedbackId, c.right);
    rig.setInt(kChorusCrossFeedbackId, c.cross);
    render(rig, kDriven + 22050, 0, -1, [&](int k, int n) {
      return k < 3 && n < kDriven ? noise[(n + 7919 * k) % noise.size()] : 0.0f;
    });
    const std::string name = std::to_string(c.left) + " " + std::to_string(c.right) + " " +
                             std::to_string(c.cross);
    for (const int side : {1, 2}) {
      const std::vector<float>& track = rig.track(side);
      const StressPeaks levels =
          stress_peaks(std::vector<float>(track.begin(), track.begin() + kDriven));
      // A comb at the highest loop gain peaks at 128 times its input.
      EXPECT_TRUE(levels.settled_within(128)) << name << " side " << side << ": " << levels.text();
      EXPECT_LT(peak_level(std::vector<float>(track.end() - 2205, track.end())), 0.05 * levels.whole)
          << name << " side " << side;
    }
  }
}

// The swept lines fed back with every parameter but the delay at its top (the delay at 40, 128
// samples, so that a comb builds within the render), the modulation input jumping between
// its ends every three frames (a square at a sixth of the rate, or a gate), white noise at full
// scale on the signal: the taps slew at their limit, skipping and holding samples, and the loops
// stay within a comb's gain (128 times the input at 127/128, 20 at the zub flanger's 0.95).
// A skipping read's overshoot, fed back, pumps the flanger into its hold at 1e4 and the zub
// flanger to 1e9.
TEST(SweptLines, EveryParameterAtItsTopWithTheSweepJumpingStaysWithinTheComb) {
  struct Case {
    const char* name;
    ModuleRecord* (*make)(const char*);
    const char* fields;
    std::vector<int> ids;
    std::vector<int> delays;
    int modulation;  // the modulation input
    double bound;
  };
  const Case cases[] = {
      {"flanger", create_flanger, " 1024 0.0038 0 0 0 fl", {2, 3, 4}, {1}, 2, 128},
      {"stereo chorus", create_stereo_chorus, " 1024 0.0038 0 0 0 ch", {3, 4, 6, 7}, {1, 2}, 3,
       128},
      {"zub flanger", create_zub_flanger, " 1024 zf", {2, 3, 4}, {1}, 2, 20}};
  const std::vector<float> noise = noise_stretch(112);
  for (const Case& c : cases) {
    for (const int rate : {8000, 16000, 44100}) {
      for (const bool gate : {false, true}) {
        RecordRig rig(c.make((std::to_string(rate) + c.fields).c_str()));
        for (const int id : c.ids) rig.setInt(id, 127);
        for (const int id : c.delays) rig.setInt(id, 40);
        rig.render(2 * rate, 256, [&](int offset, int count) {
          for (int k = 1; k <= rig.record()->input_count; ++k)
            for (int i = 0; i < count; ++i) {
              const int n = offset + i;
              const float jump = (n / 3) % 2 ? 1.0f : (gate ? 0.0f : -1.0f);
              rig.input(k)[i] = k == c.modulation ? jump : noise[(n + 7919 * k) % noise.size()];
            }
        });
        for (int out = 1; out <= rig.record()->output_count; ++out) {
          const StressPeaks levels = stress_peaks(rig.track(out));
          EXPECT_TRUE(levels.settled_within(c.bound)) << c.name << " at " << rate << " Hz, "
                                                      << (gate ? "gate" : "square") << ", output "
                                                      << out << ": " << levels.text();
        }
      }
    }
  }
}

TEST(StereoChorus, StateRoundTripsAndTheTapsGlideToALoadedDelay) {
  RecordRig rig(chorus());
  EXPECT_EQ(rig.saveState().substr(0, 27), "   delay_l          0.0038\n");
  rig.setInt(kChorusLeftDelayId, 127);
  EXPECT_EQ(rig.get(kChorusLeftReadoutId).value.as_int, 92);
  rig.setInt(kChorusRightFeedbackId, 30);
  rig.setInt(kChorusModulationId, 20);
  rig.setInt(kChorusInvertId, 1);
  expect_ids_round_trip(rig, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, chorus());
  RecordRig glide(chorus());
  ASSERT_EQ(glide.loadState("delay_l 0.01 }"), 0);  // 440.5 samples, from 167.1
  render(glide, 272, 1, -1);
  EXPECT_NE(glide.saveState().find("sample_idelay_l  439\n"), std::string::npos) << glide.saveState();
}

// Every delay a MIDI value sets comes back from the saved text to the sample: the text keeps the
// delay in seconds and in samples, and the samples are not worked out again from the seconds.
TEST(SweptDelays, EveryMidiDelaySavesAndReloadsTheSame) {
  const struct {
    ModuleRecord* (*make)(const char*);
    int id;
  } cases[] = {{flanger, kFlangerDelayId}, {chorus, kChorusLeftDelayId}, {chorus, kChorusRightDelayId}};
  for (const auto& c : cases) {
    for (int v = 0; v <= 127; ++v) {
      RecordRig rig(c.make("0.0038 0 0 1"));
      rig.setInt(c.id, v);
      const std::string text = rig.saveState();
      RecordRig copy(c.make("0.0038 0 0 1"));
      ASSERT_EQ(copy.loadState(text + "}"), 0);
      EXPECT_EQ(copy.saveState(), text) << "id " << c.id << " value " << v;
    }
  }
}

ModuleRecord* shifter() { return create_shifter("44100 1024 sh"); }

TEST(Shifter, AtTheMiddleSettingsThePitchStaysAndTheInputComesOnePeriodLater) {
  RecordRig rig(shifter());
  for (const int id : {kShifterCoarseId, kShifterFineId}) rig.setInt(id, 64);
  rig.setInt(kShifterRangeId, 2);
  EXPECT_EQ(rig.get(kShifterFrequencyId).value.as_int, 261);
  struct Case { float pitch; double period; };
  for (const Case c : {Case{0, 168.56}, Case{1, 84.28}}) {
    RecordRig at(shifter());
    at.setInt(kShifterCoarseId, 64);
    at.setInt(kShifterRangeId, 2);
    render(at, 400, 1, 10, [c](int k, int) { return k == 2 ? c.pitch : 0.0f; });
    EXPECT_NEAR(modulated_delays_centroid(at.track(1), 0, 400) - 10, c.period + 0.5, 0.05)
        << c.pitch;
  }
}

TEST(Shifter, AnOctaveUpDoublesTheFrequency) {
  struct Case { int range; double ratio; };
  for (const Case c : {Case{3, 2.0}, Case{1, 0.5}}) {
    RecordRig rig(shifter());
    rig.setInt(kShifterCoarseId, 64);
    rig.setInt(kShifterRangeId, c.range);
    const float estimate = std::log2(440.0f / static_cast<float>(kMiddleCHzTwoPlaces));
    rig.render(44100, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = std::sin(2 * 3.14159265 * 440 * (offset + i) / 44100.0);
        rig.input(2)[i] = estimate;
      }
    });
    const std::vector<SpectralPeak> peaks = spectral_peaks(rig.track(1), 44100, 4);
    ASSERT_FALSE(peaks.empty());
    EXPECT_NEAR(peaks[0].frequency, 440 * c.ratio, 440 * c.ratio * 0.01) << c.range;
  }
}

TEST(Shifter, RangesCoarseReadoutAndState) {
  RecordRig rig(shifter());
  rig.setInt(kShifterCoarseId, 64);
  struct Case { int range; int hz; };
  for (const Case c : {Case{0, 65}, Case{4, 1046}, Case{9, 1046}}) {
    rig.setInt(kShifterRangeId, c.range);
    EXPECT_NEAR(rig.get(kShifterFrequencyId).value.as_int, c.hz, 1) << c.range;
  }
  rig.setInt(kShifterRangeId, 2);
  rig.setInt(kShifterCoarseId, 0);
  EXPECT_EQ(rig.get(kShifterFrequencyId).value.as_int, static_cast<int>(kMiddleCHzTwoPlaces * std::pow(2, -2.3874702)));
  rig.setInt(kShifterCoarseId, 127);
  EXPECT_EQ(rig.get(kShifterFrequencyId).value.as_int, static_cast<int>(kMiddleCHzTwoPlaces * std::pow(2, 3.25638)));
  rig.setInt(kShifterFineId, 100);
  rig.setInt(kShifterModulation1Id, 20);
  expect_ids_round_trip(rig, {1, 2, 3, 5, 6, 9}, shifter());
  rig.loadState("coarse 1e30 range 99999 modulation1 1e30 }");
  render(rig, 10000, 1, 10, [](int k, int) { return k == 3 ? 1e30f : k == 2 ? -1e30f : 0.0f; });
  EXPECT_TRUE(all_finite(rig.track(1)));
}

// The two heads stay a crossfade whatever the pitch estimate does: a period that shrinks past the
// offset (the estimate jumping up) and a shift of more than a period a sample once left the
// offset outside the period, where its weight offset / period multiplied the difference of the
// two taps (to 1.6e3). A crossfade of an input within +-1 stays within the taps' weights.
TEST(Shifter, APeriodShrinkingPastTheOffsetKeepsTheCrossfadeBetweenTheTaps) {
  struct Case {
    const char* what;
    int tone, range, modulation;  // MIDI values of coarse and fine, range, both depths
    bool pitchNoise;
  };
  const Case cases[] = {{"an octave up, the estimate jumping ten octaves", 64, 3, 0, false},
                        {"every setting at its top, the estimate on noise", 127, 127, 127, true}};
  for (const Case& c : cases) {
    RecordRig rig(create_shifter("8000 1024 sh"));
    for (const int id : {kShifterCoarseId, kShifterFineId}) rig.setInt(id, c.tone);
    rig.setInt(kShifterRangeId, c.range);
    for (const int id : {kShifterModulation1Id, kShifterModulation2Id})
      rig.setInt(id, c.modulation);
    const StressPeaks peaks = stress_play(rig, 8000, [&c](int input, uint32_t frame) {
      if (input != 2) return stress_noise(frame, input);
      if (c.pitchNoise) return 5 * stress_noise(frame, input);
      return frame / 50 % 2 == 0 ? -5.0f : 5.0f;
    });
    EXPECT_TRUE(peaks.finite) << c.what;
    EXPECT_LE(peaks.whole, kSlewedTapOvershoot) << c.what;
  }
}

}  // namespace
