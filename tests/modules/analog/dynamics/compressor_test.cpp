// The older compressor: its static curve on held levels, attack and release on steps of level,
// the on/off and level switches, the LED schedule, state text and wild settings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/dynamics/compressor.h"
#include "tests/modules/analog/filter_measures.h"
#include "tests/support/signal.h"

namespace {

// The rate is passed as text because it is spliced into the creation string; the wild-settings
// test uses this to run at 8000 as well.
ModuleRecord* fresh(const char* rate = "44100") {
  return create_compressor((std::string(rate) + " 1024 c").c_str());
}

// Unity gains, compression on, threshold and ratio by MIDI value.
void set_up(RecordRig& rig, int threshold, int ratio) {
  rig.setInt(kCompressorInGainId, 92);
  rig.setInt(kCompressorOutGainId, 92);
  // The on/off message is inverted: 0 switches the compression on, and the state text then shows
  // on_off 1.
  rig.setInt(kCompressorOnOffId, 0);
  rig.setInt(kCompressorThresholdId, threshold);
  rig.setInt(kCompressorRatioId, ratio);
}

// Audio and control both at level(n).
std::vector<float> play(RecordRig& rig, int frames, const std::function<float(int)>& level) {
  // Clearing first leaves only this call's frames in the returned track, so y[n] answers level(n).
  // The record itself is not reset: its envelopes and LED count carry on from one call to the
  // next, which the LED test depends on.
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = rig.input(2)[i] = level(offset + i);
  });
  return rig.track(1);
}

TEST(Compressor, AFreshOneIsSilent) {
  RecordRig rig(fresh());
  // Exact zero is expected because a new record starts with both its input and output gain at 0,
  // so a test that wants sound has to set gains first.
  EXPECT_EQ(peak_level(play(rig, 4096, [](int) { return 0.5f; })), 0.0);
}

TEST(Compressor, HeldLevelsFollowThePowerLawAboveTheThreshold) {
  // The MIDI value maps exponentially: 63 gives 0.001 * 10^1.984, about 0.0964, so the 0.05 row
  // lies below the threshold and the 0.5 and 0.9 rows above it.
  const double threshold = 0.001 * std::pow(10.0, 63 / 31.75);
  const struct {
    float level;
    int ratio;
    // Above the threshold the output is level * (level / threshold)^(1 / ratio - 1). For 0.5 at
    // ratio 2 that is 0.5 * 5.18^-0.5, about 0.22; for 0.9 at ratio 17 it is about 0.11. Below the
    // threshold, or at ratio 1, the level comes out unchanged.
    double expected;
  } rows[] = {{0.5f, 55, 0.5 * std::pow(0.5 / threshold, -0.5)},
              {0.9f, 55, 0.9 * std::pow(0.9 / threshold, -0.5)},
              {0.05f, 55, 0.05},
              {0.9f, 0, 0.9},
              {0.9f, 110, 0.9 * std::pow(0.9 / threshold, 1 / 17.0 - 1)}};
  for (const auto& r : rows) {
    RecordRig rig(fresh());
    set_up(rig, 63, r.ratio);
    // 20000 frames are about 0.45 s, long enough for the envelope to settle, so the last frame can
    // stand for the static curve.
    const std::vector<float> y = play(rig, 20000, [&](int) { return r.level; });
    EXPECT_NEAR(y.back(), r.expected, 1e-3 * r.expected) << r.level << ' ' << r.ratio;
  }
}

// Frames after a step from 0.05 to 0.8 until the output is within 10% of its final value.
int settling_frames(int attack, bool change_while_above) {
  RecordRig rig(fresh());
  // Threshold 40 is about 0.018, so both 0.05 and 0.8 are above it and the step moves the gain
  // from one reduction to a deeper one.
  set_up(rig, 40, 80);
  rig.setInt(kCompressorAttackId, attack);
  const std::vector<float> y = play(rig, 30000, [&](int n) {
    if (change_while_above && n == 15000) rig.setInt(kCompressorAttackId, 0);
    return n < 10000 ? 0.05f : 0.8f;
  });
  // The last frame serves as the final value, so the search starts at the step and ends by frame
  // 29999 at the latest, where the output is compared with itself.
  int n = 10000;
  while (n < 30000 && std::fabs(y[n] - y.back()) > 0.1 * y.back()) ++n;
  return n - 10000;
}

TEST(Compressor, AttackSetsHowFastTheGainFallsAndChangesWaitForTheNextSwitch) {
  // In time, the limits below ask for under 0.5 ms at attack 0 and for roughly 23 to 113 ms at
  // attack 127.
  const int fast = settling_frames(0, false), slow = settling_frames(127, false);
  EXPECT_LT(fast, 20);
  EXPECT_GT(slow, 1000);
  EXPECT_LT(slow, 5000);
  EXPECT_EQ(settling_frames(127, true), slow);
}

TEST(Compressor, ReleaseSetsHowFastTheGainReturns) {
  for (int release : {0, 127}) {
    RecordRig rig(fresh());
    set_up(rig, 40, 80);
    rig.setInt(kCompressorReleaseId, release);
    // The fall to 0.01 goes below the threshold of about 0.018, so the gain heads back to 1 and
    // the output to 0.01. The output divided by 0.01 is the gain: 0.008 one second after the fall
    // means a gain still under 0.8.
    const std::vector<float> y = play(rig, 44100 * 3, [](int n) { return n < 10000 ? 0.8f : 0.01f; });
    // 9 s at the longest: a second after the fall the gain is still well short of 1.
    if (release == 0) EXPECT_NEAR(y[12000], 0.01f, 1e-5f);
    else EXPECT_LT(y[10000 + 44100], 0.008f);
  }
}

TEST(Compressor, TheSwitchesAnswerTheInverseOfTheirMessages) {
  RecordRig rig(fresh());
  // The input gain is left at its initial 0 on purpose: 0.9 still comes through below, which shows
  // that the switched-off path skips the input gain.
  rig.setInt(kCompressorOutGainId, 92);
  rig.setInt(kCompressorOnOffId, 1);  // off: the audio times the output gain only
  EXPECT_EQ(rig.get(kCompressorOnOffId).value.as_int, 1);
  const std::vector<float> y = play(rig, 512, [](int) { return 0.9f; });
  EXPECT_NEAR(y.back(), 0.9f, 1e-6f);
  rig.setInt(kCompressorOnOffId, 0);
  EXPECT_EQ(rig.get(kCompressorOnOffId).value.as_int, 0);
  rig.setInt(kCompressorLevelInOutId, 0);
  EXPECT_EQ(rig.get(kCompressorLevelInOutId).value.as_int, 0);
  // The text holds the opposite of the messages: both switches were last sent 0 and are saved as
  // 1.
  EXPECT_NE(rig.saveState().find("   on_off        1\n   level_in_out  1\n"), std::string::npos);
  int result = 0;
  for (int id : {0, 8, 10}) {  // ids it has no parameter for
    rig.get(id, &result);
    EXPECT_EQ(result, 1) << id;
  }
}

TEST(Compressor, LedsGoOutEveryTwoThousandAndTwoFramesWhenTheyChange) {
  RecordRig rig(fresh());
  RecordingWriter w;
  rig.observe(&w);
  set_up(rig, 40, 80);
  rig.setInt(kCompressorLevelInOutId, 0);  // the control envelope
  // One frame short of the period. The empty check also shows that the six parameter messages
  // above cause no reports of their own.
  play(rig, 2001, [](int) { return 1.0f; });
  EXPECT_TRUE(w.reports.empty());
  play(rig, 1, [](int) { return 1.0f; });
  EXPECT_EQ(w.lastInt(kCompressorLevelLeds), 10);  // 0 dB
  const int reduction = w.lastInt(kCompressorReductionLeds);
  EXPECT_GT(reduction, 0);
  EXPECT_EQ(w.reports.size(), 2u);
  // Three more periods at the same level may add two reports at most, to allow for LEDs that were
  // still settling at the first one.
  play(rig, 2002 * 3, [](int) { return 1.0f; });
  EXPECT_LE(w.reports.size(), 4u);  // steady LEDs are not sent again
  // Clamping the earlier value makes this check two things at once: the reading has not moved, and
  // it lies within 0 to 15.
  EXPECT_EQ(w.lastInt(kCompressorReductionLeds), std::clamp(reduction, 0, 15));
}

TEST(Compressor, StateTextLayoutRoundTripsAndKneeFollowsThresholdAndRatio) {
  RecordRig rig(fresh());
  EXPECT_EQ(rig.saveState(),
            "   in_gain       0\n   out_gain      0\n   threshold     1\n   ratio         1\n"
            "   attack        0.005\n   release       0.005\n   on_off        0\n"
            "   level_in_out  0\n");
  set_up(rig, 40, 80);
  rig.setInt(kCompressorAttackId, 30);
  const std::vector<int> ids{kCompressorInGainId, kCompressorOutGainId, kCompressorThresholdId,
                             kCompressorRatioId,  kCompressorOnOffId,   kCompressorAttackId,
                             kCompressorReleaseId, kCompressorLevelInOutId};
  expect_controls_round_trip(rig, ids, fresh());
  // The knee depends on both threshold and ratio, so it has to come out the same whichever of the
  // two is read last. In the text the ratio is the slope itself: an input of 1 gives (1 /
  // 0.01)^(0.5 - 1) = 0.1.
  for (const char* state : {" threshold 0.01 ratio 0.5 in_gain 1 out_gain 1 on_off 1 }",
                            " ratio 0.5 threshold 0.01 in_gain 1 out_gain 1 on_off 1 }"}) {
    RecordRig loaded(fresh());
    ASSERT_EQ(loaded.loadState(state), 0);
    EXPECT_NEAR(play(loaded, 20000, [](int) { return 1.0f; }).back(), 0.1f, 1e-4f) << state;
  }
}

TEST(Compressor, WildSettingsAndLowRatesStayFinite) {
  const char* const states[] = {" threshold 0 ratio -3 in_gain 1e30 out_gain 1 on_off 1 }",
                                " threshold nan ratio inf attack 0 release -1 on_off 1 }",
                                " threshold -1 ratio 5 in_gain 1000 out_gain 1000 on_off 1 }"};
  for (const char* rate : {"8000", "44100"}) {
    for (const char* state : states) {
      RecordRig rig(fresh(rate));
      ASSERT_EQ(rig.loadState(state), 0);
      // Sent after loading so that each of the states runs with the fastest attack, including
      // those whose text doesn't name one.
      rig.setInt(kCompressorAttackId, 0);
      // Bursts of 1500 frames at 1000 and 1500 of silence drive the gain through attack and
      // release several times, so a bad value in either direction would reach the output.
      const std::vector<float> y = play(rig, 20000, [](int n) { return n % 3000 < 1500 ? 1e3f : 0.0f; });
      EXPECT_TRUE(all_finite(y)) << rate << state;
    }
  }
}

}  // namespace
