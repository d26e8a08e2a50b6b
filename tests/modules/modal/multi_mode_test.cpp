// The struck modal core behind the five geometry keys: partials at each body's ratios at three
// rates (struck by the mallet in a graph), decay from the geometry's decay and the damper, silence until the first gate edge,
// pitch tracking, the high-pass, messages, the state text and the inputs it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/module_creator.h"
#include "modular/wires.h"
#include "modules/modal/mallet.h"
#include "modules/modal/multi_mode.h"
#include "tests/support/graph_rig.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr float kF = static_cast<float>(kMiddleCHzTwoPlaces);

// Damper held from the first frame, a unit force impulse at frame 10, pitch 0 (or `pitch`).
std::vector<float> strike(RecordRig& rig, int frames, float pitch = 0, float damper = 1) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = damper;
      rig.input(2)[i] = offset + i == 10 ? 1.0f : 0.0f;
      rig.input(3)[i] = pitch;
    }
  });
  return rig.track(1);
}

// Damper held, no force, pitch 0.
std::vector<float> hold(RecordRig& rig, int frames) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1;
      rig.input(2)[i] = 0;
      rig.input(3)[i] = 0;
    }
  });
  return rig.track(1);
}

std::string text_of(int rate, const std::string& geometry) {
  return std::to_string(rate) + " 1024 " + geometry + " body";
}

struct Body {
  const char* key;
  ModuleCreator create;
  std::string geometry;  // between the head and the name; both points at the first row
  std::vector<double> ratios;
};

std::vector<double> beam_ratios(const std::vector<double>& table, double factor, int n) {
  std::vector<double> r;
  for (int i = 0; i < n; ++i) {
    const double beta = i < static_cast<int>(table.size()) ? table[i] : (i + 1.5) * factor * kPi;
    r.push_back(beta * beta / (table[0] * table[0]));
  }
  return r;
}

std::vector<double> surface_ratios(bool plate) {
  std::vector<double> r;
  for (int u = 1; u <= 5; ++u)
    for (int v = 1; v <= 5; ++v) {
      const double s = (u * u + v * v) / 2.0;
      r.push_back(plate ? s : std::sqrt(s));
    }
  return r;
}

std::vector<Body> bodies() {
  std::vector<double> harmonic;
  for (int i = 1; i <= 11; ++i) harmonic.push_back(i);
  return {
      {"string", create_string, "1 261.62 1 0 11 0 0", harmonic},
      {"beam", create_beam, "1.2 261.62 1 12 0 0", beam_ratios({4.73, 7.853, 10.996}, 1, 12)},
      {"marimba", create_marimba, "1 261.62 1 12 0 0",
       beam_ratios({4.73, 9.413, 15.45, 20.71, 24.58}, 1.4142, 12)},
      {"membrane", create_membrane, "1.2 1.2 261.62 1 25 0 0 0 0", surface_ratios(false)},
      {"plate", create_plate, "1.2 1.2 261.62 1 25 0 0 0 0", surface_ratios(true)},
  };
}

class Partials : public ::testing::TestWithParam<int> {};

// The body in a graph, struck by the plain mallet at its stiffest, the damper held.
std::vector<float> struck_in_graph(const Body& body, int rate) {
  std::vector<float> track;
  const std::string head = std::to_string(rate) + " 1024 ";
  GraphRig graph([&](GraphRig& g) {
    ModuleRecord* source = g.add(create_test_source(1, [](long frame, int) {
      return frame >= 10 ? 1.0f : 0.0f;
    }));
    ModuleRecord* mallet = g.add(create_mallet((head + "100000 1 mallet").c_str()));
    ModuleRecord* resonator = g.add(body.create(text_of(rate, body.geometry).c_str()));
    ModuleRecord* tap = g.add(create_test_tap(&track));
    return source && mallet && resonator && tap && module_connect(source, 1, mallet, 1) == 1 &&
           module_connect(source, 1, resonator, 1) == 1 &&
           module_connect(mallet, 1, resonator, 2) == 1 &&
           module_connect(resonator, 1, tap, 1) == 1;
  });
  if (!graph.initialize(rate, nullptr, nullptr, nullptr, nullptr)) return {};
  graph.run(2 * rate);
  return track;
}

TEST_P(Partials, EveryBodySoundsItsRatiosBelowPointFourOfTheRate) {
  const int rate = GetParam();
  for (const Body& body : bodies()) {
    const std::vector<float> sound = struck_in_graph(body, rate);
    ASSERT_EQ(sound.size(), static_cast<size_t>(2 * rate)) << body.key;
    ASSERT_TRUE(all_finite(sound)) << body.key;
    EXPECT_EQ(count_denormals(sound), 0) << body.key;
    const auto peaks = spectral_peaks(sound, rate, 200, -100);
    int heard = 0;
    for (double ratio : body.ratios) {
      const double expected = kF * ratio;
      if (expected >= 0.4 * rate) continue;
      const SpectralPeak* peak = nearest_peak(peaks, expected);
      ASSERT_NE(peak, nullptr);
      EXPECT_NEAR(cents_between(peak->frequency, expected), 0, 1)
          << body.key << " at " << rate << ": partial " << ratio;
      ++heard;
    }
    EXPECT_GE(heard, 4) << body.key;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Partials, ::testing::Values(44100, 48000, 96000));

// One mode: a single decaying partial whose amplitude falls as exp(-4 decay t).
TEST(MultiMode, DecaysAtTheGeometrysRateAndFiveHundredTimesFasterReleased) {
  for (float decay : {1.0f, 2.0f}) {
    RecordRig rig(create_string(text_of(44100, "1 440 " + std::to_string(decay) +
                                                   " 0 1 0.5 0.5").c_str()));
    const double t60 = decay_time_t60(strike(rig, 3 * 44100), 44100, 40);
    EXPECT_NEAR(t60, std::log(1000.0) / (4 * decay), 0.03 / decay) << decay;
  }
  RecordRig released(create_string(text_of(44100, "1 440 1 0 1 0.5 0.5").c_str()));
  strike(released, 64, 0, 1);  // the rising damper edge computes the bank
  const std::vector<float> sound = strike(released, 4410, 0, 0);
  EXPECT_LT(rms(sound, 3000, 4410), 1e-6 * rms(sound, 0, 400));
}

// A reset (All Sound Off, a restored state) leaves a ringing body at rest, as a new one.
TEST(MultiMode, AResetLeavesARingingBodyAtRest) {
  RecordRig rig(create_string(text_of(44100, "1 440 0.5 0 11 0.5 0.5").c_str()));
  ASSERT_GT(peak_level(strike(rig, 4410)), 1e-4);
  rig.record()->reset(rig.record());
  EXPECT_LT(peak_level(hold(rig, 4410)), 1e-15);
}

TEST(MultiMode, SilentWithoutForceAndUntilTheFirstGateEdge) {
  RecordRig rig(create_beam(text_of(44100, "1.2 261.62 10 25 0.3 0.3").c_str()));
  // Damper never above 0.1 and no pitch: the bank has no coefficients yet.
  EXPECT_LT(peak_level(strike(rig, 4096, 0, 0)), 1e-18);
  // Held, without force: nothing but the denormal guard's offset.
  const std::vector<float> held = hold(rig, 44100);
  EXPECT_LT(peak_level(held), 1e-15);
  EXPECT_EQ(count_denormals(held), 0);
  EXPECT_GT(peak_level(strike(rig, 4096)), 1e-4);
}

TEST(MultiMode, PitchInputTransposesAndModesAbovePointNinePiFallSilent) {
  RecordRig rig(create_string(text_of(44100, "1 1000 1 0 11 0 0").c_str()));
  strike(rig, 64);
  const std::vector<float> up = strike(rig, 44100, 1);
  const auto peaks = spectral_peaks(up, 44100, 40, -100);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, 2000)->frequency, 2000), 0, 1);
  EXPECT_GT(std::fabs(cents_between(nearest_peak(peaks, 1000)->frequency, 1000)), 100);
  // 2000 Hz x 10 lies below 0.45 of the rate, 2000 x 11 above: the eleventh partial is gone.
  EXPECT_NE(nearest_peak(peaks, 20000), nullptr);
  for (const SpectralPeak& p : peaks) EXPECT_LT(p.frequency, 21000);
}

// The pitch (4.9 octaves a unit at modulation 127), the damper and the force all stepping
// between 1 and -1 every 3 frames: the membrane's upper modes fall silent past the design angle
// half the time. Their memory once stayed while they were silent, so they took only the force's
// falling steps, never the rising ones, and added them up (4.9e3 within 2 s).
TEST(MultiMode, AModeSilentPastTheDesignAngleKeepsNoMemory) {
  constexpr int kRate = 44100;
  RecordRig rig(create_membrane(text_of(kRate, "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25").c_str()));
  for (int id : {kMultiModeDampingId, kMultiModeDampFreqId, kMultiModeModulationId})
    rig.setInt(id, 127);
  rig.render(2 * kRate, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const float step = (offset + i) % 6 < 3 ? 1.0f : -1.0f;
      for (int input = 1; input <= 3; ++input) rig.input(input)[i] = step;
    }
  });
  ASSERT_TRUE(all_finite(rig.track(1)));
  EXPECT_LT(peak_level(rig.track(1)), 10.0);
}

// Frames are summed several at a time; where a block ends, and a recomputation inside a group
// of frames, must not change a sample.
TEST(MultiMode, BlockSizeChangesNoSample) {
  std::vector<float> tracks[3];
  const int sizes[] = {1, 7, 1024};
  for (int k = 0; k < 3; ++k) {
    RecordRig rig(create_plate(text_of(44100, "1.2 1 261.62 3 50 0.3 0.25 0.3 0.25").c_str()));
    rig.setInt(kMultiModeAmpHighpassId, 64);
    rig.render(20000, sizes[k], [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        const int f = offset + i;
        rig.input(1)[i] = (f / 3001) % 2 ? 0.0f : 1.0f;
        rig.input(2)[i] = f % 4000 == 10 ? 1.0f : 0.0f;
        rig.input(3)[i] = f > 9000 ? (f - 9000) * 1e-4f : 0.0f;
      }
    });
    tracks[k] = rig.track(1);
  }
  EXPECT_EQ(tracks[0], tracks[1]);
  EXPECT_EQ(tracks[0], tracks[2]);
  EXPECT_GT(peak_level(tracks[0]), 1e-4);
}

// A frame through the block routine or, for single-frame use, the tick.
void run_frame(RecordRig& rig, bool tick, float damper, float force) {
  rig.input(1)[0] = damper;
  rig.input(2)[0] = force;
  rig.input(3)[0] = 0;
  if (tick) rig.record()->tick(rig.record());
  else rig.process(1);
}

// The recomputations made by the end of each frame of a damper toggling every frame, no force.
std::vector<unsigned long> toggled_counts(RecordRig& rig, bool tick, int frames) {
  std::vector<unsigned long> counts;
  for (int f = 0; f < frames; ++f) {
    run_frame(rig, tick, static_cast<float>(f % 2), 0);
    counts.push_back(multi_mode_recomputations(rig.record()));
  }
  return counts;
}

// Noise across the damper's threshold once recomputed every mode every other frame. An edge
// now waits for the inputs' credit: after a burst (a keyboard's retrigger, edges 16 frames
// apart, takes both at once) one recomputation in 20 frames, and the plate still rings while the
// gate holds and damps once it falls, in the block routine and in the tick alike.
TEST(MultiMode, AGateAtAudioRateRecomputesOnceInTwentyFramesAndStillRingsAndDamps) {
  constexpr int kFrames = 8000, kCountdown = 20, kBurst = 3;
  for (bool tick : {false, true}) {
    RecordRig rig(create_plate(text_of(44100, "1.2 1 261.62 1 50 0.3 0.25 0.3 0.25").c_str()));
    const std::vector<unsigned long> counts = toggled_counts(rig, tick, kFrames);
    EXPECT_LE(counts.back(), kFrames / kCountdown + kBurst) << tick;
    EXPECT_GE(counts.back(), kFrames / (kCountdown + 1)) << tick;
    for (int f = 100; f + kCountdown < kFrames; ++f)
      EXPECT_LE(counts[f + kCountdown] - counts[f], 1u) << tick << " at " << f;

    // Held past the credit's refill, then a retrigger: both edges at once.
    for (int f = 0; f < 3 * kCountdown; ++f) run_frame(rig, tick, 1, 0);
    const unsigned long held = multi_mode_recomputations(rig.record());
    run_frame(rig, tick, 0, 0);
    EXPECT_EQ(multi_mode_recomputations(rig.record()), held + 1) << tick;
    for (int f = 0; f < 15; ++f) run_frame(rig, tick, 0, 0);
    run_frame(rig, tick, 1, 0);
    EXPECT_EQ(multi_mode_recomputations(rig.record()), held + 2) << tick;

    // Struck while held it rings; released, within the countdown it damps 500 times faster.
    std::vector<float> ringing, released;
    for (int f = 0; f < 4410; ++f) {
      run_frame(rig, tick, 1, f == 10 ? 1.0f : 0.0f);
      ringing.push_back(rig.output(1)[0]);
    }
    for (int f = 0; f < 4410; ++f) {
      run_frame(rig, tick, 0, 0);
      released.push_back(rig.output(1)[0]);
    }
    EXPECT_GT(rms(ringing, 3000, 4410), 0.3 * rms(ringing, 0, 1400)) << tick;
    EXPECT_LT(rms(released, 3000, 4410), 1e-6 * rms(ringing, 3000, 4410)) << tick;
  }
}

TEST(MultiMode, HighpassAddsTheForceAboveTheTopMode) {
  // A mode that dies within a few hundred frames, so each strike starts from rest.
  RecordRig rig(create_string(text_of(44100, "1 100 1000 0 1 0 0").c_str()));
  strike(rig, 64);
  const std::vector<float> plain = strike(rig, 64);
  rig.setInt(kMultiModeAmpHighpassId, 64);
  EXPECT_EQ(rig.get(kMultiModeAmpHighpassId).value.as_int, 64);
  strike(rig, 4096);  // the coefficients glide in
  const std::vector<float> bright = strike(rig, 64);
  // The impulse itself comes through at frame 10 with about unit gain.
  EXPECT_NEAR(bright[10] - plain[10], 1.0, 0.1);
}

TEST(MultiMode, GetAfterSetGivesBackTheMidiValue) {
  RecordRig rig(create_marimba(text_of(44100, "1 261.62 10 11 0.3 0.3").c_str()));
  const struct {
    int id, set, get;
  } cases[] = {{kMultiModeAmplitudeId, 70, 70}, {kMultiModeDampingId, 40, 40},
               {kMultiModeDampFreqId, 45, 45},  {kMultiModeAmpFreqId, 99, 99},
               {kMultiModeModulationId, 63, 63}, {kMultiModeModulationId, 64, 64},
               {kMultiModeFreqDevId, 56, 56},   {kMultiModeAmpHighpassId, 30, 30}};
  for (const auto& c : cases) {
    rig.setInt(c.id, c.set);
    EXPECT_EQ(rig.get(c.id).value.as_int, c.get) << c.id;
  }
  int result = 0;
  EXPECT_EQ(rig.get(2, &result).value.as_int, 0);
  EXPECT_EQ(result, 1);
}

TEST(MultiMode, StateTextHasItsLayoutRoundTripsAndReports) {
  RecordRig rig(create_plate(text_of(44100, "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25").c_str()));
  rig.setInt(kMultiModeAmpFreqId, 96);
  rig.setInt(kMultiModeAmplitudeId, 45);
  const std::string saved = rig.saveState();
  EXPECT_EQ(saved,
            "   damping      40\n   damp_freq    0\n   amp_freq    0.5\n   amplitude    0.25\n"
            "   modulation   1\n   freq_dev     0.2\n");
  RecordRig copy(create_plate(text_of(48000, "1.2 1 300 3 25 0.1 0.1 0.1 0.1").c_str()));
  EXPECT_EQ(load_and_report(copy, saved), (std::vector<int>{3, 4, 8, 1, 6}));
  // A missing amp_freq reads as 0; a cut text fails.
  ASSERT_EQ(copy.loadState(" damping 20\n}\n"), 0);
  EXPECT_NE(copy.saveState().find(" amp_freq    0\n"), std::string::npos);
  EXPECT_EQ(copy.loadState(" damping 20\n amplitude"), -1);
}

TEST(MultiMode, GetThenSetChangesNothing) {
  RecordRig rig(create_string(text_of(44100, "1 261.62 10 0 11 0.2 0.2").c_str()));
  const int ids[] = {kMultiModeAmplitudeId,  kMultiModeDampingId, kMultiModeDampFreqId,
                     kMultiModeModulationId, kMultiModeFreqDevId, kMultiModeAmpFreqId,
                     kMultiModeAmpHighpassId};
  for (int id : ids) rig.setInt(id, 50 + id);
  const std::string before = rig.saveState();
  for (int id : ids) rig.setInt(id, rig.get(id).value.as_int);
  EXPECT_EQ(rig.saveState(), before);
}

TEST(MultiMode, WildMessagesAndStateValuesLeaveItFinite) {
  RecordRig rig(create_membrane(text_of(44100, "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25").c_str()));
  for (int id = 0; id <= 10; ++id) {
    rig.setFloat(id, std::nanf(""));
    rig.setFloat(id, 1e30f);
    rig.setFloat(id, -1e30f);
    rig.setPhysical(id, 5);
  }
  EXPECT_TRUE(all_finite(strike(rig, 8192, 1e30f)));
  ASSERT_EQ(rig.loadState(" damping -5 damp_freq 1e30 amplitude 1e38 modulation nan\n}\n"), 0);
  std::vector<float> sound = strike(rig, 8192, -40);
  EXPECT_TRUE(all_finite(sound));
  EXPECT_EQ(count_denormals(sound), 0);
  sound = strike(rig, 8192, std::nanf(""));
  EXPECT_TRUE(all_finite(sound));
}

TEST(MultiMode, TextsThatNameNoPendingModeDataMakeNoModule) {
  const char* const texts[] = {
      "44100 1024 11 0x7ffd5a3c1e40 0 0 0 body multi_mode",
      "44100 1024 11 140725603655232 0 0 0 body multi_mode",
      "44100 1024 11 1 0 0 0 body multi_mode",
      "44100 1024 body",
  };
  for (const char* text : texts) {
    EXPECT_EQ(create_multi_mode(text), nullptr) << text;
    EXPECT_EQ(create_bowed_multi_mode(text), nullptr) << text;
  }
}

TEST(MultiMode, GeometryTextsOutsideTheBodysRangeMakeNoModule) {
  const struct {
    ModuleCreator create;
    const char* geometry;
  } cases[] = {{create_string, "1 0 10 0 11 0.2 0.2"},      {create_string, "1 261 10 0 0 0.2 0.2"},
               {create_string, "1 261 10 0 51 0.2 0.2"},    {create_string, "1 261 -1 0 11 0.2 0.2"},
               {create_string, "1 261 10 0 11 nan 0.2"},    {create_beam, "0 261 10 11 0.2 0.2"},
               {create_marimba, "1 inf 10 11 0.2 0.2"},     {create_membrane, "1 0 261 10 25 0 0 0 0"},
               {create_plate, "1 1 261 10 25 0 0 0"},       {create_beam, "1 261 10 11 0.2"}};
  for (const auto& c : cases)
    EXPECT_EQ(c.create(text_of(44100, c.geometry).c_str()), nullptr) << c.geometry;
  EXPECT_EQ(create_string("1000 1024 1 261 10 0 11 0.2 0.2 body"), nullptr);
}

// A geometry far outside the catalogue's ranges projects its damping badly; what it saves must
// still load back the same, and no mode may grow.
TEST(MultiMode, ExtremeGeometrySavesWhatItLoadsBack) {
  RecordRig rig(create_membrane("48000 1042 .1 2 1 267771.62 10 25 0.3 0.25 0.3 0. m1"));
  ASSERT_NE(rig.record(), nullptr);
  const std::string saved = rig.saveState();
  ASSERT_EQ(rig.loadState(saved + "}\n"), 0);
  EXPECT_EQ(rig.saveState(), saved);
  EXPECT_TRUE(all_finite(strike(rig, 48000)));
}

TEST(MultiMode, PointsBeyondTheBodyTakeItsLastRow) {
  // A point past the end and one at the end hear the same mode shapes.
  RecordRig inside(create_string(text_of(44100, "1 261.62 10 0 11 1 1").c_str()));
  RecordRig outside(create_string(text_of(44100, "1 261.62 10 0 11 7 1e9").c_str()));
  EXPECT_EQ(strike(inside, 2048), strike(outside, 2048));
  // Far before the body: its first row, as at 0.
  RecordRig before(create_string(text_of(44100, "1 261.62 10 0 11 -1e30 0").c_str()));
  RecordRig start(create_string(text_of(44100, "1 261.62 10 0 11 0 0").c_str()));
  EXPECT_EQ(strike(before, 2048), strike(start, 2048));
}

}  // namespace
