// The tone wheel: its pitch at the footages (from a spectrum), the contact delay, key-click
// fade-in and release, silence when idle, the footage messages and the state text.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/oscillators/tone_wheel.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Drives one tone wheel record through a rig and checks what comes out on output 1 and in its
// state text. Each test starts from a fresh wheel, but the plays within a test continue on the
// same one, so gate, footage and any sounding tone carry over from one call to the next. Tests
// that measure a tone therefore first play the wheel past its start, or look only at a late part
// of the track.
class ToneWheel : public ::testing::Test {
protected:
  ToneWheel() {
    rig = std::make_unique<RecordRig>(create_tone_wheel("44100 1024 tw"));
  }
  // Gate and pitch stay constant for the whole call; only the recorded tracks are cleared, not the
  // wheel's own state.
  std::vector<float> play(int frames, float gate, float pitch = 0) {
    rig->clearTracks();
    rig->render(frames, 256, [&](int, int count) {
      std::fill(rig->input(1), rig->input(1) + count, gate);
      std::fill(rig->input(2), rig->input(2) + count, pitch);
    });
    return rig->track(1);
  }
  // The first 4096 frames are thrown away so that contact delay, key click and the previous
  // footage stay out of the spectrum. Without a peak the result is 0, which cannot pass as a
  // pitch.
  double pitch_of(int frames = 1 << 15) {
    play(4096, 1);
    const std::vector<float> tone = play(frames, 1);
    const std::vector<SpectralPeak> peaks = spectral_peaks(tone, 44100, 1);
    return peaks.empty() ? 0 : peaks[0].frequency;
  }
  std::unique_ptr<RecordRig> rig;
};

TEST_F(ToneWheel, PlaysMiddleCAtEightFeetAndFollowsTheFootageButtons) {
  EXPECT_LT(std::fabs(cents_between(pitch_of(), kMiddleCHzTwoPlaces)), 5);
  rig->setInt(kToneWheelFirstButtonId + 3, 1);  // 4'
  EXPECT_LT(std::fabs(cents_between(pitch_of(), 523.24)), 5);
  rig->setInt(kToneWheelFirstButtonId, 1);  // 16'
  EXPECT_LT(std::fabs(cents_between(pitch_of(), kMiddleCHzTwoPlaces / 2)), 5);
  rig->setInt(kToneWheelFootageId, 5);  // 2 2/3': three times 8'
  // 8' sounds at 261.62 Hz, and 3 x 261.62 = 784.86.
  EXPECT_LT(std::fabs(cents_between(pitch_of(), 784.86)), 5);
  rig->setInt(kToneWheelFootageId, 3);
  EXPECT_LT(std::fabs(cents_between(pitch_of(), kMiddleCHzTwoPlaces)), 5);
}

TEST_F(ToneWheel, ThePitchInputMovesItInOctaves) {
  play(4096, 1, 1);
  const std::vector<SpectralPeak> peaks = spectral_peaks(play(1 << 15, 1, 1), 44100, 1);
  ASSERT_FALSE(peaks.empty());
  EXPECT_LT(std::fabs(cents_between(peaks[0].frequency, 523.24)), 5);
}

TEST_F(ToneWheel, ContactDelayClickFadeAndReleaseThenSilence) {
  EXPECT_EQ(peak_level(play(2048, 0)), 0.0);  // idle: silent
  const std::vector<float> press = play(4096, 1);
  // If the wheel never sounds, the count stops at 4096 and fails the limit of 1024 below.
  int first = 0;
  while (first < 4096 && press[first] == 0) ++first;
  EXPECT_LE(first, 1024);
  EXPECT_GT(rms(press, 3000, 4096), 0.15);
  const std::vector<float> release = play(4096, 0);
  // The tone must outlast the gate briefly rather than being cut at the first frame.
  EXPECT_GT(peak_level(std::vector<float>(release.begin(), release.begin() + 200)), 0.2);
  // From frame 1536 the output must be exactly zero, so a decaying tail, however faint, fails.
  EXPECT_EQ(peak_level(std::vector<float>(release.begin() + 1024 + 512, release.end())), 0.0);
  EXPECT_TRUE(all_finite(release));
}

TEST_F(ToneWheel, AGateOfExactlyATenthIsHighAndWildPitchesStayInTheTable) {
  EXPECT_GT(rms(play(4096, 0.1f), 2048, 4096), 0.1);
  // The same wheel takes all four pitches in turn, so a phase spoiled by one of them would also
  // show in the next.
  for (float pitch : {1e30f, -1e30f, std::nanf(""), 100.0f}) {
    const std::vector<float> x = play(2048, 1, pitch);
    EXPECT_TRUE(all_finite(x)) << pitch;
    EXPECT_LE(peak_level(x), 1.0) << pitch;
  }
}

TEST_F(ToneWheel, FootageAnswersAndMessagesRoundTrip) {
  rig->setInt(kToneWheelFootageId, 3);
  // Choosing a footage by number leaves this button answering 0, whereas a button pressed directly
  // answers 1.
  EXPECT_EQ(rig->get(kToneWheelFirstButtonId + 2).value.as_int, 0);
  EXPECT_EQ(rig->get(kToneWheelFootageId).value.as_int, 3);
  rig->setInt(kToneWheelFirstButtonId + 5, 1);
  EXPECT_EQ(rig->get(kToneWheelFirstButtonId + 5).value.as_int, 1);
  rig->setInt(kToneWheelFineId, 90);
  rig->setInt(kToneWheelSwitchId, 2);
  rig->setInt(kToneWheelWaveId, 3);
  rig->setFloat(kToneWheelPitchModId, 0.5f);
  const std::string text = rig->saveState();
  std::vector<int> ids{kToneWheelFineId,     kToneWheelFootageId,  kToneWheelSwitchId,
                       kToneWheelWaveId,     kToneWheelPitchModId, kToneWheelNoiseId};
  for (int id = kToneWheelFirstButtonId; id <= kToneWheelLastButtonId; ++id) ids.push_back(id);
  for (int id : ids) {
    // Starts at the opposite of the expected result, so a get that never writes it fails.
    int result = 1;
    t_parameter_message answer = rig->get(id, &result);
    ASSERT_EQ(result, 0) << id;
    // Each answer goes back in the kind it came in; the buttons that answer 0 must not disturb the
    // chosen footage.
    if (answer.kind == kMessageMidiFloat) rig->setFloat(id, answer.value.as_float);
    else rig->setInt(id, answer.value.as_int);
  }
  EXPECT_EQ(rig->saveState(), text);
  RecordRig copy(create_tone_wheel("44100 1024 tw"));
  // The saved text has no closing brace, so the loader's end mark is added here.
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  int result = 0;
  rig->get(7, &result);  // between the noise and the buttons: no parameter
  EXPECT_EQ(result, 1);
}

// A pitch modulation or a noise level beyond what the state text keeps is held to it: a saved
// wheel reloads as it was.
TEST_F(ToneWheel, ValuesBeyondTheStateLimitReloadAsSaved) {
  for (int id : {kToneWheelPitchModId, kToneWheelNoiseId}) {
    for (float x : {3.4e38f, -3.4e38f}) {
      SCOPED_TRACE(std::to_string(id) + " " + std::to_string(x));
      rig->setFloat(id, x);
      const std::string text = rig->saveState();
      RecordRig copy(create_tone_wheel("44100 1024 tw"));
      ASSERT_EQ(copy.loadState(text + "}"), 0);
      EXPECT_EQ(copy.saveState(), text);
    }
  }
}

TEST_F(ToneWheel, SavesSixPaddedLinesAndLoadsEitherFootageNumbering) {
  // A new wheel stands at 8', saved as range_id 12; loading 3 selects the same footage.
  EXPECT_EQ(rig->saveState(),
            "   fine_tune       0\n   range_id        12\n   switch          0\n"
            "   sin_quality     0\n   noise           0\n   pitch_mod       1\n");
  const double eight_feet = pitch_of();
  ASSERT_EQ(rig->loadState(" range_id 3 }"), 0);
  EXPECT_NEAR(pitch_of(), eight_feet, 0.01);
  // Unusable values are skipped without failing the load.
  ASSERT_EQ(rig->loadState(" range_id 40 fine_tune nan }"), 0);  // no footage: unchanged
  EXPECT_NEAR(pitch_of(), eight_feet, 0.01);
}

}  // namespace
