// The panpot as heard: the fade-in of a new record, the cubic pan law at its angles, the
// exchanged outputs frame by frame, the modulated position, updates every 101 samples and the
// state text.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/control/panpot.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

void panpot_run(RecordRig& rig, int frames, float modulation = 0.0f) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = 1.0f;
      rig.input(2)[i] = modulation;
    }
  });
}

TEST(Panpot, CentreIsSilentForAHundredSamplesThenFadesToTheLaw) {
  RecordRig rig(create_panpot("44100 1024 0.5 0.5 p"));
  panpot_run(rig, 400);
  for (int output : {1, 2}) {
    const std::vector<float>& out = rig.track(output);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_GT(out[150], 0.3f);
    EXPECT_LT(out[150], 0.6f);
    for (int i = 199; i < 400; ++i) ASSERT_NEAR(out[i], 0.8525f, 1e-4f) << i;
  }
}

TEST(Panpot, TheEndsSendToOneSideAndTicksExchangeTheOutputs) {
  struct Row {
    const char* text;
    float left, right;
  } rows[] = {{"44100 1024 0 0.5 p", 0.9743f, 0.0f}, {"44100 1024 1 0.5 p", 0.0f, 0.9743f}};
  for (const Row& row : rows) {
    RecordRig blocks(create_panpot(row.text));
    panpot_run(blocks, 300);
    EXPECT_NEAR(blocks.track(1).back(), row.left, 1e-4f) << row.text;
    EXPECT_NEAR(blocks.track(2).back(), row.right, 1e-4f) << row.text;
    RecordRig ticks(create_panpot(row.text));
    ticks.input(1)[0] = 1.0f;
    ticks.input(2)[0] = 0.0f;
    for (int i = 0; i < 300; ++i) ticks.record()->tick(ticks.record());
    EXPECT_NEAR(ticks.output(1)[0], row.right, 1e-4f) << row.text;
    EXPECT_NEAR(ticks.output(2)[0], row.left, 1e-4f) << row.text;
  }
}

// Angle 0.25 and amount 1: the modulation moves the position from the side to the centre.
TEST(Panpot, TheModulationSwingsThePositionAroundTheAngle) {
  struct Row {
    float modulation, right;  // the gain of p(d) at d = 0.125, 0 and 0.0625
  } rows[] = {{1.0f, 0.8525f}, {-1.0f, 0.0f}, {0.0f, 0.5328f}};
  for (const Row& row : rows) {
    RecordRig rig(create_panpot("44100 1024 0.25 0.5 p"));
    rig.setInt(kPanpotModulationId, 127);
    panpot_run(rig, 300, row.modulation);
    EXPECT_NEAR(rig.track(2).back(), row.right, 1e-3f) << row.modulation;
  }
  // A modulation that is not a number moves nothing.
  RecordRig rig(create_panpot("44100 1024 0.5 0.5 p"));
  rig.setInt(kPanpotModulationId, 127);
  panpot_run(rig, 300, NAN);
  EXPECT_TRUE(all_finite(rig.track(1)));
  EXPECT_NEAR(rig.track(1).back(), 0.8525f, 1e-4f);
}

TEST(Panpot, AMessageActsAtTheNextUpdateAndGlidesOverAHundredSamples) {
  RecordRig rig(create_panpot("44100 1024 0.5 0.5 p"));
  panpot_run(rig, 250);  // updates at samples 101 and 202
  rig.setInt(kPanpotAngleId, 0);
  panpot_run(rig, 160);
  const std::vector<float>& right = rig.track(2);
  // The next update runs at sample 303, the 53rd of this panpot_run.
  for (int i = 0; i < 52; ++i) ASSERT_NEAR(right[i], 0.8525f, 1e-4f) << i;
  EXPECT_LT(right[52], 0.8525f);
  EXPECT_GT(right[150], 0.0f);
  EXPECT_EQ(right[151], 0.0f);
}

TEST(Panpot, StateTextRoundTripsAndGetThenSetChangesNothing) {
  RecordRig rig(create_panpot("44100 1024 0.3 0.5 p"));
  EXPECT_EQ(rig.saveState(), "   angle        0.3\n   modulation   0\n");
  RecordingWriter writer;
  rig.observe(&writer);
  module_set_saved(rig.record(), 1);
  ASSERT_EQ(rig.loadState("angle 1 modulation 0 other 5 }"), 0);
  EXPECT_EQ(rig.get(kPanpotAngleId).value.as_int, 127);
  EXPECT_EQ(rig.get(kPanpotModulationId).value.as_int, 0);
  ASSERT_EQ(writer.reports.size(), 2u);
  ASSERT_EQ(rig.loadState("angle 0.3 modulation 0.21 }"), 0);
  const std::string text = rig.saveState();
  for (int id : {kPanpotAngleId, kPanpotModulationId}) {
    t_parameter_message m = rig.get(id);
    rig.record()->set_parameter(rig.record(), &m);
  }
  EXPECT_EQ(rig.saveState(), text);
  int result = 0;
  rig.get(3, &result);
  EXPECT_EQ(result, 1);
}

}  // namespace
