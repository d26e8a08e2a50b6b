// The fork resonator: its four partials at three rates (struck by the mallet in a graph), held and released decay, pitch tracking,
// the sampling-rate message, messages, the state block and the values that must stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modular/wires.h"
#include "modules/modal/fork.h"
#include "modules/modal/mallet.h"
#include "tests/support/graph_rig.h"
#include "tests/modules/modal/saved_state.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr double kTone = kMiddleCHzTwoPlaces, kTine = 1856.9, kOvertone = 1856.9 * 2.8169, kNoise = 367.31;

std::string fork_text_of(int rate) { return std::to_string(rate) + " 1024 fork"; }

// Gate high over [gateOn, gateOff), a unit force impulse at frame 40, the pitch constant.
std::vector<float> play(RecordRig& rig, int frames, int gateOff = 1 << 30, float pitch = 0,
                        float impulse = 1) {
  // The frame count restarts at 0 with the gate low for ten frames, so a repeated play on one rig
  // gives a new rising edge even when the play before it ended with the gate high.
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      const int f = offset + i;
      // The default gateOff, 1 << 30, lies beyond the renders here, so the gate then stays up to
      // the end. The impulse at 40 comes 30 frames after the gate opens.
      rig.input(1)[i] = f >= 10 && f < gateOff ? 1.0f : 0.0f;
      rig.input(2)[i] = f == 40 ? impulse : 0.0f;
      rig.input(3)[i] = pitch;
    }
  });
  return rig.track(1);
}

class ForkRates : public ::testing::TestWithParam<int> {};

// Struck by the plain mallet in a graph, the gate held from frame 10.
TEST_P(ForkRates, FourPartialsAtTheirFrequencies) {
  const int rate = GetParam();
  std::vector<float> sound;
  const std::string head = std::to_string(rate) + " 1024 ";
  GraphRig graph([&](GraphRig& g) {
    ModuleRecord* source = g.add(create_test_source(1, [](long frame, int) {
      return frame >= 10 ? 1.0f : 0.0f;
    }));
    ModuleRecord* mallet = g.add(create_mallet((head + "20000 1 mallet").c_str()));
    ModuleRecord* fork = g.add(create_fork(fork_text_of(rate).c_str()));
    ModuleRecord* tap = g.add(create_test_tap(&sound));
    return source && mallet && fork && tap && module_connect(source, 1, mallet, 1) == 1 &&
           module_connect(source, 1, fork, 1) == 1 && module_connect(mallet, 1, fork, 2) == 1 &&
           module_connect(fork, 1, tap, 1) == 1;
  });
  ASSERT_TRUE(graph.initialize(rate, nullptr, nullptr, nullptr, nullptr));
  graph.run(rate);
  ASSERT_TRUE(all_finite(sound));
  const auto peaks = spectral_peaks(sound, rate, 20, -80);
  // One cent is a share of the frequency, so the allowance grows with the partial: about 0.15 Hz
  // at 261.62 and 3 Hz at 5230.7.
  for (double f : {kTone, kTine, kOvertone, kNoise})
    EXPECT_NEAR(cents_between(nearest_peak(peaks, f)->frequency, f), 0, 1) << f << " at " << rate;
}

INSTANTIATE_TEST_SUITE_P(Rates, ForkRates, ::testing::Values(44100, 48000, 96000));

TEST(Fork, HeldDecayFollowsTheDampingAndTheReleaseIsFaster) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  // Tine pair and noise about 50 dB down.
  for (int id : {kForkTineAmplitudeId, kForkNoiseAmplitudeId}) rig.setInt(id, 0);
  // 40 per second times ln 2 on the amplitude: T60 = ln 1000 / 27.7.
  const std::vector<float> held = play(rig, 44100);
  // ln 1000 / 27.73 is about 0.249 s, and the released note below comes to 0.131 s; the 0.02
  // allowed on either side is too small to mistake one for the other.
  EXPECT_NEAR(decay_time_t60(held, 44100, 40), std::log(1000.0) / (40 * 0.6931472), 0.02);
  // Release time 1: the tone's damping becomes 52.8 per second.
  rig.record()->reset(rig.record());
  const std::vector<float> released = play(rig, 44100, 50);
  EXPECT_NEAR(decay_time_t60(released, 44100, 40), std::log(1000.0) / 52.80333, 0.02);
}

TEST(Fork, SilentWithoutEdgesOrUnderAConstantForce) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  rig.clearTracks();
  rig.render(8192, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 0;
      rig.input(2)[i] = 1;
      rig.input(3)[i] = 0;
    }
  });
  EXPECT_EQ(peak_level(rig.track(1)), 0);
  // Held, a force that never changes: the two-frame difference is 0 after the first frames.
  play(rig, 100);
  rig.clearTracks();
  rig.render(44100, 512, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1;
      rig.input(2)[i] = 0.5f;
      rig.input(3)[i] = 0;
    }
  });
  const std::vector<float>& steady = rig.track(1);
  // The first 2000 frames hold the ring of the impulse and of the force's step to 0.5. At 27.7 per
  // second the tone falls by about e^-25 in the 0.9 s to frame 40000, so a lasting response to the
  // steady force would stand out. The strict comparison also fails if the opening is silent.
  EXPECT_LT(rms(steady, 40000, 44100), 1e-6 * rms(steady, 0, 2000));
}

TEST(Fork, PitchInputTransposesAllButTheNoiseResonance) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  // Pitch 1 is one octave from the first frame: the tone is expected at 523.24 Hz and the tine at
  // 3713.8, while the noise stays at 367.31.
  const auto peaks = spectral_peaks(play(rig, 44100, 1 << 30, 1), 44100, 20, -80);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, 2 * kTone)->frequency, 2 * kTone), 0, 1);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, 2 * kTine)->frequency, 2 * kTine), 0, 1);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, kNoise)->frequency, kNoise), 0, 1);
}

TEST(Fork, SamplingRateMessageKeepsTheTuningAndRefusesNoRate) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  for (float bad : {0.0f, -48000.0f, std::nanf(""), 1e30f})
    rig.setFloat(kForkSamplingRateId, bad);
  // The record was made for 44100. Played at 48000 with its old tuning, the tone would come out
  // 48000 / 44100 times too high, at 284.8 Hz or 147 cents off, far outside the 1 cent allowed.
  rig.setFloat(kForkSamplingRateId, 48000);
  const auto peaks = spectral_peaks(play(rig, 48000), 48000, 20, -80);
  EXPECT_NEAR(cents_between(nearest_peak(peaks, kTone)->frequency, kTone), 0, 1);
}

TEST(Fork, GetAfterSetGivesBackTheMidiValue) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  for (int id : {kForkToneAmplitudeId, kForkToneDampingId, kForkTineAmplitudeId, kForkTineDampingId,
                 kForkTineDampFreqId, kForkTineBalanceId, kForkNoisePitchId, kForkNoiseAmplitudeId,
                 kForkNoiseDampingId, kForkNoiseDampFreqId, kForkReleaseTimeId, kForkOldNewId})
    for (int m : {0, 1, 37, 64, 126, 127}) {
      rig.setInt(id, m);
      // old_new is a switch and reads back as 0 or 1, so 37 comes back as 1; the other eleven ids
      // must return the number they were given.
      const int expected = id == kForkOldNewId ? (m > 0 ? 1 : 0) : m;
      EXPECT_EQ(rig.get(id).value.as_int, expected) << id << " " << m;
    }
}

TEST(Fork, StateBlockHasItsLayoutRoundTripsAndReports) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  rig.setInt(kForkOldNewId, 1);
  const std::string saved = rig.saveState();
  EXPECT_EQ(saved,
            "   release_time     1\n   damping_tone     40\n   amplitude_tone   1\n"
            "   damping_tine     40\n   damp_freq_tine   0\n   amplitude_tine   1\n"
            "   tine_balance     0.5\n   noise_pitch      0\n   damping_noise    40\n"
            "   damp_freq_noise  0\n   amplitude_noise  1\n   old_new      1\n"
            "   tine_tuning      10257.3467\n   tine_share       1\n   overtone_share   1\n");
  // Made at another rate than the saved record: the text holds no rate, so it must load here as
  // well.
  RecordRig copy(create_fork(fork_text_of(96000).c_str()));
  EXPECT_EQ(load_and_report(copy, saved),
            (std::vector<int>{37, 3, 1, 13, 14, 11, 17, 20, 23, 24, 21, 40}));
  // Without an old_new line the tine sits at 7.1 times the tone.
  RecordRig old(create_fork(fork_text_of(44100).c_str()));
  ASSERT_EQ(old.loadState(" release_time 1\n}\n"), 0);
  const auto peaks = spectral_peaks(play(old, 44100), 44100, 20, -80);
  // Both numbers are in rad/s, 1643.8068 being 2 pi * 261.62, so their ratio of 7.1 times kTone
  // gives 1857.5 Hz.
  EXPECT_NEAR(cents_between(nearest_peak(peaks, kTone * 7.1)->frequency, 11671.02 / 1643.8068 * kTone), 0, 1);
}

// The tine's frequency in Hz, from the strongest peak near where it is looked for.
double tine_frequency(RecordRig& rig, int rate, double near) {
  const auto peaks = spectral_peaks(play(rig, rate), rate, 20, -80);
  return nearest_peak(peaks, near)->frequency;
}

TEST(Fork, ReloadedRecordKeepsItsTuningAndLevelAndOlderTextsLoadAsTheyDid) {
  for (int rate : {44100, 48000, 96000}) {
    RecordRig rig(create_fork(fork_text_of(rate).c_str()));
    const std::string saved = rig.saveState();
    RecordRig copy(create_fork(fork_text_of(rate).c_str()));
    ASSERT_EQ(copy.loadState(saved + "}\n"), 0);
    EXPECT_EQ(copy.saveState(), saved);
    EXPECT_NEAR(cents_between(tine_frequency(copy, rate, kTine), kTine), 0, 1) << rate;
    // Its level too: the creation's tine and overtone shares match no balance.
    const std::vector<float> first = play(rig, rate), again = play(copy, rate);
    // The copy has already sounded for a second in tine_frequency and the original has not. What
    // remains of its tone is down by about e^-27.7, roughly 1e-12, too little to disturb a
    // comparison to 1e-4.
    EXPECT_NEAR(rms(again, 0, rate), rms(first, 0, rate), 1e-4 * rms(first, 0, rate)) << rate;
  }
  // Texts without the tuning line: old_new picks the tuning as it always did.
  const struct {
    const char* text;
    double tuning;  // rad/s
  } older[] = {{" old_new 0\n}\n", 12081.970703125}, {" old_new 1\n}\n", 10257.3466796875},
               {" amplitude_tone 1\n}\n", 11671.01953125}};
  // In hertz the three tunings are about 1922.9, 1632.5 and 1857.5. The closest two are 60 cents
  // apart, so 1 cent is enough to tell which was picked. A new record per text keeps one tuning
  // from reaching the next.
  for (const auto& o : older) {
    RecordRig old(create_fork(fork_text_of(44100).c_str()));
    ASSERT_EQ(old.loadState(o.text), 0);
    const double hz = o.tuning / kTwoPi;
    EXPECT_NEAR(cents_between(tine_frequency(old, 44100, hz), hz), 0, 1) << o.text;
  }
  // A tuning line that is not a number leaves what old_new set.
  RecordRig bad(create_fork(fork_text_of(44100).c_str()));
  ASSERT_EQ(bad.loadState(" old_new 1\n tine_tuning nan\n}\n"), 0);
  const double hz = 10257.3466796875 / kTwoPi;
  EXPECT_NEAR(cents_between(tine_frequency(bad, 44100, hz), hz), 0, 1);
}

TEST(Fork, WildValuesStayFinite) {
  RecordRig rig(create_fork(fork_text_of(44100).c_str()));
  ASSERT_EQ(rig.loadState(" release_time 0 damping_tone -1e30 damping_tine nan amplitude_tone 1e38"
                          " damp_freq_noise 1e30 damp_freq_tine -1e30 noise_pitch 1e30\n}\n"),
            0);
  // A pitch of 40 octaves asks for a factor of 2^40, about 1e12. One rig plays all four, so a
  // state spoilt by one pitch can show in the next. The gate falls at 4000 of 8192 frames, which
  // covers both the held and the released decay.
  for (float pitch : {0.0f, 40.0f, -40.0f, std::nanf("")}) {
    const std::vector<float> out = play(rig, 8192, 4000, pitch);
    EXPECT_TRUE(all_finite(out)) << pitch;
    EXPECT_EQ(count_denormals(out), 0);
  }
  // The sweep takes the numbers from 0 to 41 without asking which are in use, and -1e30 is the
  // last value sent to each before the render below.
  for (int id = 0; id <= 41; ++id) {
    rig.setFloat(id, std::nanf(""));
    rig.setFloat(id, 1e30f);
    rig.setFloat(id, -1e30f);
  }
  EXPECT_TRUE(all_finite(play(rig, 8192, 4000, 2)));
}

}  // namespace
