// The voltage-controlled sine: its pitch from coarse, fine, range and the pitch input (from a
// spectrum), the cap at 14 octaves, linear FM, wild inputs, its answers and state text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/oscillators/sine_vco.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Renders the oscillator with both inputs held at constants and judges it mostly by the strongest
// spectral peak, within 5 cents of the expected frequency. Each test gets a fresh fixture, but
// within one test the record keeps its settings and runs on between renders, so a later check
// builds on the knobs set earlier. Only the recorded tracks are cleared before each render. The
// last test leaves the signal aside for the answers and the state text, which must survive being
// read, set again and reloaded.
class Vcs : public ::testing::Test {
protected:
  Vcs() : rig(create_vcs("44100 1024 s")) {}
  std::vector<float> play(int frames, float pitch, float fm = 0) {
    rig.clearTracks();
    rig.render(frames, 256, [&](int, int count) {
      std::fill(rig.input(1), rig.input(1) + count, pitch);
      std::fill(rig.input(2), rig.input(2) + count, fm);
    });
    return rig.track(1);
  }
  double pitch_of(float pitch, float fm = 0) {
    const std::vector<SpectralPeak> peaks = spectral_peaks(play(1 << 15, pitch, fm), 44100, 1);
    return peaks.empty() ? 0 : peaks[0].frequency;
  }
  // Range 5 is the plain multiple, since 15 gives three times the pitch; with these knobs a pitch
  // input of 1 doubles the frequency.
  void middle_c() {
    rig.setInt(kVcsCoarseId, 64);
    rig.setInt(kVcsFineId, 64);
    rig.setInt(kVcsRangeId, 5);
    rig.setInt(kVcsModId, 64);
  }
  RecordRig rig;
};

TEST_F(Vcs, ANewOneRunsAtOneHertzWhateverItsPitchInput) {
  const std::vector<float> x = play(44100, 3);
  // An input of 3 acting as octaves would give 8 Hz, and this frame would then sit at a zero
  // crossing after two whole cycles instead of at the peak.
  EXPECT_NEAR(x[11025], 1.0f, 0.01f);  // a quarter of a second: the peak
  EXPECT_NEAR(x[22050], 0.0f, 0.01f);
}

TEST_F(Vcs, PlaysItsPitchesFromCoarseFineRangeAndThePitchInput) {
  middle_c();
  EXPECT_LT(std::fabs(cents_between(pitch_of(0), kMiddleCHzTwoPlaces)), 5);
  EXPECT_LT(std::fabs(cents_between(pitch_of(1), 2 * kMiddleCHzTwoPlaces)), 5);
  rig.setInt(kVcsRangeId, 15);  // three times
  EXPECT_LT(std::fabs(cents_between(pitch_of(0), 3 * kMiddleCHzTwoPlaces)), 5);
  rig.setInt(kVcsRangeId, 3);  // half
  EXPECT_LT(std::fabs(cents_between(pitch_of(0), 130.8)), 5);
  EXPECT_EQ(rig.get(kVcsRangeId).value.as_int, 2);
  // Back from the half range to the plain multiple: 7 is what range 1 answers, 5 * 1 + 2.
  rig.setInt(kVcsRangeId, 7);
  EXPECT_EQ(rig.get(kVcsRangeId).value.as_int, 7);
  EXPECT_EQ(rig.get(kVcsFrequencyId).value.as_int, 261);
}

TEST_F(Vcs, TheBasePitchIsCappedAtFourteenOctaves) {
  rig.setInt(kVcsCoarseId, 127);
  rig.setInt(kVcsRangeId, 127);
  EXPECT_LT(std::fabs(cents_between(pitch_of(0), 16384)), 5);
  const std::string text = rig.saveState();
  RecordRig copy(create_vcs("44100 1024 s"));
  // The saved text carries no closing brace, so it is added for the loader.
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  copy.render(1 << 15, 256, [](int, int) {});
  const std::vector<SpectralPeak> peaks = spectral_peaks(copy.track(1), 44100, 1);
  ASSERT_FALSE(peaks.empty());
  EXPECT_LT(std::fabs(cents_between(peaks[0].frequency, 16384)), 5);
}

TEST_F(Vcs, LinearFmShiftsTheFrequencyAndWildInputsStayInTheTable) {
  middle_c();
  rig.setInt(kVcsFmId, 127);  // 1000 Hz per unit
  // The FM input adds hertz, not octaves: 261.6 + 0.2 * 1000 = 461.6.
  EXPECT_LT(std::fabs(cents_between(pitch_of(0, 0.2f), 461.6)), 5);
  // One record takes all the values in turn, so a NaN or infinity left in its state by one would
  // also spoil the renders after it.
  for (float wild : {-1e30f, 1e30f, std::nanf(""), -50.0f, INFINITY, -INFINITY}) {
    const std::vector<float> x = play(4096, wild, wild);
    EXPECT_TRUE(all_finite(x)) << wild;
    EXPECT_LE(peak_level(x), 1.0) << wild;
  }
}

TEST_F(Vcs, MessagesAndStateTextRoundTrip) {
  rig.setInt(kVcsCoarseId, 70);
  rig.setInt(kVcsFineId, 40);
  rig.setInt(kVcsRangeId, 33);
  rig.setInt(kVcsModId, 30);
  rig.setInt(kVcsFmId, 90);
  const std::string text = rig.saveState();
  for (int id : {kVcsCoarseId, kVcsFineId, kVcsRangeId, kVcsModId, kVcsFmId, kVcsFrequencyId,
                 kVcsRangeShownId}) {
    // Starts at 1 so that the 0 checked below must come from the call.
    int result = 1;
    const int value = rig.get(id, &result).value.as_int;
    ASSERT_EQ(result, 0) << id;
    rig.setInt(id, value);
  }
  EXPECT_EQ(rig.saveState(), text);
  EXPECT_EQ(rig.get(kVcsCoarseId).value.as_int, 70);
  EXPECT_EQ(rig.get(kVcsFmId).value.as_int, 90);
  RecordRig copy(create_vcs("44100 1024 s"));
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  EXPECT_EQ(text.substr(0, 16), "   coarse_tune  ");
  int result = 0;
  rig.get(4, &result);
  EXPECT_EQ(result, 1);
  // The range answers 5 range + 2, truncated, and 2 for the half range; echoing an answer
  // leaves the range as it is, also a fraction loaded from a state text.
  struct Loaded {
    const char* value;
    int answer;
  } loads[] = {{"2.5", 14}, {"0.7", 5}, {"1", 7}, {"24.9", 126}, {"-3", 2}};
  // For example 0.7 answers 5 (5.5 truncated), and setting that 5 must keep 0.7, although a 5
  // elsewhere selects range 1.
  for (const Loaded& load : loads) {
    RecordRig loaded(create_vcs("44100 1024 s"));
    ASSERT_EQ(loaded.loadState(std::string("range ") + load.value + " }"), 0);
    EXPECT_EQ(loaded.get(kVcsRangeId).value.as_int, load.answer) << load.value;
    const std::string saved = loaded.saveState();
    loaded.setInt(kVcsRangeId, load.answer);
    EXPECT_EQ(loaded.saveState(), saved) << load.value;
  }
  ASSERT_EQ(copy.loadState(" range -3 coarse_tune nan }"), 0);
  // The inner parentheses make the comma an operator, so the render finishes before the track is
  // read.
  EXPECT_TRUE(all_finite((copy.render(2048, 256, [](int, int) {}), copy.track(1))));
}

}  // namespace
