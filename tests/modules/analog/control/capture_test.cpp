// The capture records: the holder's hand and edge triggers, the cells it replays between its
// markers, its messages (the mode answers as it was set) and state lines; the repeater's level
// crossings, the window it loops with 2.0 at every start, and its reports.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "modules/analog/control/capture.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Input 2 is a ramp that names its frame: frame n holds n + 1000.
float frame_value(int n) { return static_cast<float>(n + 1000); }

class Holder : public ::testing::Test {
protected:
  Holder() : rig(create_holder("44100 1024 h")) {
    rig.observe(&writer);
    module_set_saved(rig.record(), 1);
  }
  // Renders from the global frame `done` on, input 1 given by trigger(n).
  void run(int frames, float (*trigger)(int) = [](int) { return 0.0f; }) {
    rig.render(frames, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = trigger(done + offset + i);
        rig.input(2)[i] = frame_value(done + offset + i);
      }
    });
    done += frames;
  }
  RecordingWriter writer;
  RecordRig rig;
  int done = 0;
};

TEST_F(Holder, ByHandCapturesAfterArmingAndReplaysItsWindowBetweenMarkers) {
  rig.setFloat(kHolderLengthId, 0);       // 3.16 ms: 140 cells at 44100 Hz
  rig.setFloat(kHolderOffsetId, 63.5f);   // offset 0: the window starts at cell 512
  rig.setInt(kHolderHandId, 1);           // not armed: nothing happens
  run(1024);
  EXPECT_EQ(writer.lastInt(kHolderHandId), -1);
  rig.setInt(kHolderArmId, 1);
  rig.setInt(kHolderHandId, 1);
  run(1024 + kHolderCapture + 1000);
  EXPECT_EQ(writer.lastInt(kHolderHandId), 0);  // posted 1 at the trigger, 0 after the capture
  const std::vector<float>& out = rig.track(1);
  // Triggered on frame 1024, captured over the next 4096: cell 512 holds frame 1026.
  // Any marker still running at the trigger finishes first.
  int replay = 1024 + 1 + kHolderCapture;
  const int end = replay + kHolderMarkerFrames;
  while (replay < end && out[replay] != frame_value(1026)) ++replay;
  for (int k = 0; k < 140; ++k) ASSERT_EQ(out[replay + k], frame_value(1026 + k)) << k;
  for (int k = 0; k < kHolderMarkerFrames; ++k)
    ASSERT_EQ(out[replay + 140 + k], k >= 8 && k < 16 ? 1.0f : 0.0f) << k;
  EXPECT_EQ(out[replay + 172], frame_value(1026));
}

TEST_F(Holder, ARisingEdgeTriggersOnlyWhenArmed) {
  rig.setInt(kHolderModeId, 2);
  run(600, [](int n) { return n >= 100 && n < 200 ? 1.0f : 0.0f; });
  EXPECT_EQ(writer.lastInt(kHolderHandId), -1);
  rig.setInt(kHolderArmId, 1);
  run(600, [](int n) { return n >= 700 && n < 800 ? 1.0f : 0.0f; });
  EXPECT_EQ(writer.lastInt(kHolderHandId), 1);
  run(kHolderCapture);
  const std::vector<float>& out = rig.track(1);
  // Triggered on frame 700; the default window (10 ms from cell 512) starts with frame 702.
  int replay = 700 + kHolderCapture + 1;
  while (replay < 700 + kHolderCapture + 1 + kHolderMarkerFrames && out[replay] == 0) ++replay;
  EXPECT_EQ(out[replay], frame_value(702));
}

TEST_F(Holder, TheModeAnswersAsItWasSetAndMessagesRoundTrip) {
  for (int mode : {2, 1, 0}) {
    rig.setInt(kHolderModeId, mode);
    EXPECT_EQ(rig.get(kHolderModeId).value.as_int, mode);
  }
  rig.setInt(kHolderModeId, 9);  // no mode: unchanged
  EXPECT_EQ(rig.get(kHolderModeId).value.as_int, 0);
  rig.setInt(kHolderLengthId, 77);
  rig.setInt(kHolderOffsetId, 30);
  rig.setInt(kHolderModeId, 2);
  const std::string text = rig.saveState();
  for (int id : {kHolderModeId, kHolderArmId, kHolderLengthId, kHolderOffsetId}) {
    int result = 1;
    const int value = rig.get(id, &result).value.as_int;
    EXPECT_EQ(result, 0);
    rig.setInt(id, value);
  }
  EXPECT_EQ(rig.saveState(), text);
  EXPECT_EQ(rig.get(kHolderLengthId).value.as_int, 77);
  EXPECT_EQ(rig.get(kHolderOffsetId).value.as_int, 30);
  RecordRig copy(create_holder("44100 1024 h"));
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  int result = 0;
  rig.get(kHolderHandId, &result);
  EXPECT_EQ(result, 1);
}

TEST_F(Holder, SavesItsFourPaddedLinesAndRefusesWildNumbers) {
  EXPECT_EQ(rig.saveState(),
            "   trigger_mode 3\n   arm          3\n   length       0.01\n   offset       0\n");
  ASSERT_EQ(rig.loadState(" length nan offset 1e30 trigger_mode 1 }"), 0);
  EXPECT_EQ(rig.saveState(),
            "   trigger_mode 1\n   arm          1\n   length       0.01\n   offset       1\n");
  run(3 * kHolderCapture);  // the window is held inside the buffer
  EXPECT_TRUE(all_finite(rig.track(1)));
}

// A MIDI value beyond 0..127 sets the length or the offset of its end, which the state text
// keeps: a saved holder reloads as it was.
TEST_F(Holder, MidiValuesBeyondTheirRangeSetTheEndsAndReloadAsSaved) {
  const struct {
    int id;
    float midi, end;
  } cases[] = {{kHolderOffsetId, 1e30f, 127}, {kHolderOffsetId, -1e30f, 0},
               {kHolderLengthId, 1e30f, 127}, {kHolderLengthId, -500, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.midi));
    rig.setFloat(c.id, c.midi);
    const std::string text = rig.saveState();
    rig.setFloat(c.id, c.end);
    EXPECT_EQ(rig.saveState(), text);
    RecordRig copy(create_holder("44100 1024 h"));
    ASSERT_EQ(copy.loadState(text + "}"), 0);
    EXPECT_EQ(copy.saveState(), text);
  }
}

TEST(HolderRates, TheWindowStaysInTheBufferAtAnyRate) {
  RecordRig rig(create_holder("384000 1024 h"));
  rig.setInt(kHolderOffsetId, 127);
  rig.setInt(kHolderLengthId, 127);
  rig.setInt(kHolderArmId, 1);
  rig.setInt(kHolderHandId, 1);
  rig.render(4 * kHolderCapture, 1024, [&](int, int count) {
    std::fill(rig.input(2), rig.input(2) + count, 0.25f);
  });
  EXPECT_EQ(peak_level(rig.track(1)), 1.0);  // the marker; the rest is the captured 0.25
}

class Repeater : public ::testing::Test {
protected:
  Repeater() : rig(create_repeater("44100 1024 r")) {
    rig.observe(&writer);
    module_set_saved(rig.record(), 1);
  }
  // A sine of 100 frames on input 1, a ramp naming the frame on input 2.
  void run(int frames, int block = 1024) {
    rig.render(frames, block, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        const int n = done + offset + i;
        rig.input(1)[i] = static_cast<float>(std::sin(kTwoPi * n / 100.0));
        rig.input(2)[i] = static_cast<float>(n) * 1e-4f;
      }
    });
    done += frames;
  }
  RecordingWriter writer;
  RecordRig rig;
  int done = 0;
};

TEST_F(Repeater, FiresWhereTheSineCrossesTheLevelUpwards) {
  for (int inverted : {0, 1}) {
    RecordRig fresh(create_repeater("44100 1024 r"));
    fresh.setInt(kRepeaterLevelInvId, inverted);
    fresh.setInt(kRepeaterArmId, 1);
    for (int i = 0; i < 200; ++i) fresh.input(1)[i] = static_cast<float>(std::sin(kTwoPi * i / 100.0));
    fresh.process(200);
    const int expected = inverted ? 92 : 9;  // sin crosses +0.5 after 8.3 frames, -0.5 after 91.7
    for (int i = 0; i < expected; ++i) ASSERT_EQ(fresh.output(1)[i], fresh.input(1)[i]) << i;
    EXPECT_EQ(fresh.output(1)[expected], 2.0f);
    EXPECT_EQ(fresh.output(2)[expected], 2.0f);
    EXPECT_EQ(fresh.get(kRepeaterArmId).value.as_float, 0.0f);  // the trigger consumed the arm
  }
}

TEST_F(Repeater, LoopsTheWindowAfterTheTriggerWithAMarkerAtEveryStart) {
  rig.setInt(kRepeaterArmId, 1);
  run(20000, 256);
  EXPECT_EQ(writer.lastInt(kRepeaterReplayingId), 1);
  EXPECT_EQ(writer.lastInt(kRepeaterArmId), 0);
  const std::vector<float>& out = rig.track(2);
  const int length = static_cast<int>(0.05f * 44100);
  int marker = 4000;
  while (out[marker] != 2.0f) ++marker;
  ASSERT_LT(marker, 4000 + length);
  for (int k = 1; k < length; ++k) ASSERT_EQ(out[marker + k], static_cast<float>(9 + k) * 1e-4f) << k;
  EXPECT_EQ(out[marker + length], 2.0f);
  EXPECT_EQ(rig.track(1)[marker + length], 2.0f);
}

TEST_F(Repeater, SourceZeroFiresAtOnceAndOffPassesThrough) {
  rig.setInt(kRepeaterSourceId, 0);
  run(1024);
  rig.setInt(kRepeaterArmId, 1);
  run(1024);
  EXPECT_EQ(writer.lastInt(kRepeaterReplayingId), 1);
  EXPECT_EQ(rig.get(kRepeaterArmId).value.as_float, 0.0f);
  rig.setInt(kOnOffParameterId, 0);
  rig.clearTracks();
  run(256);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(rig.track(2)[i], static_cast<float>(2048 + i) * 1e-4f);
}

TEST_F(Repeater, StateTextRoundTrips) {
  rig.setInt(kRepeaterLevelId, 40);
  rig.setInt(kRepeaterLengthId, 100);
  rig.setInt(kRepeaterOffsetId, 20);
  const std::string text = expect_parameters_round_trip(rig, create_repeater("44100 1024 r"));
  for (const char* name : {"on_off", "arm", "source", "level", "level_inv", "slope", "length", "offset"})
    EXPECT_NE(text.find(std::string(" ") + name + " "), std::string::npos) << name;
}

}  // namespace
