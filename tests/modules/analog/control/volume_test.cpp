// The volume, slider and knob record and the linear gain as heard: initial gains, the glide onto
// a new setting and to unity, the parameter's state line, reset and the keys they save under.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/control/lin_gain.h"
#include "modules/analog/control/volume.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Feeds a constant, so each output sample shows the gain at that frame times level. Tracks are
// cleared first, while the record's glide carries on from the previous call.
void volume_run(RecordRig& rig, int frames, float level = 1.0f) {
  rig.clearTracks();
  rig.render(frames, 256, [&](int, int count) {
    for (int i = 0; i < count; ++i) rig.input(1)[i] = level;
  });
}

TEST(Volume, StartsAtItsInitialGainWithoutAGlide) {
  RecordRig twice(create_volume("44100 1024 2 0 v"));
  volume_run(twice, 10, 0.25f);
  // The gain of 2 applies from the first sample. The added 1e-22 is lost in rounding next to 0.5
  // but remains visible when the gain is 0, which is why the silent record below is compared with
  // 1e-22 and not with 0.
  EXPECT_EQ(twice.track(1)[0], 0.5f + 1e-22f);
  RecordRig silent(create_volume("44100 1024 0 v"));
  volume_run(silent, 10);
  for (float x : silent.track(1)) EXPECT_EQ(x, 1e-22f);
  EXPECT_STREQ(silent.record()->name, "v");
}

TEST(Volume, GlidesToANewSettingAndSavesIt) {
  RecordRig rig(create_volume("44100 1024 0 v"));
  rig.setInt(kVolumeAmplitudeId, 127);
  volume_run(rig, 4100);
  const std::vector<float>& out = rig.track(1);
  // The glide is linear over 4000 samples: 2000 steps from 0 towards 2 give 1.0 at index 1999, and
  // the target is reached exactly at index 3999, not one sample earlier.
  EXPECT_NEAR(out[1999], 1.0f, 1e-3f);
  EXPECT_LT(out[3998], 2.0f);
  EXPECT_EQ(out[3999], 2.0f + 1e-22f);
  EXPECT_EQ(rig.saveState(), "   amplitude 2\n");
  // The square law: MIDI 64 is a quarter of the range.
  rig.setInt(kVolumeAmplitudeId, 64);
  volume_run(rig, 4000);
  // Exactly 0.5 is required; 2 * (64 / 127)^2 would be about 0.508 and fail.
  EXPECT_EQ(rig.track(1).back(), 0.5f + 1e-22f);
  EXPECT_EQ(rig.get(kVolumeAmplitudeId).value.as_float, 64.0f);
}

// A physical value (g.setInternalValue) is the gain itself, reached by the same glide.
TEST(Volume, APhysicalValueIsTheGain) {
  RecordRig rig(create_volume("44100 1024 0 v"));
  rig.setPhysical(kVolumeAmplitudeId, 1.5f);
  volume_run(rig, 4100);
  EXPECT_EQ(rig.track(1).back(), 1.5f + 1e-22f);
  EXPECT_EQ(rig.saveState(), "   amplitude 1.5\n");
}

TEST(Volume, UnityGlidesWhileTheSettingStaysAndALoadJumpsBack) {
  RecordRig rig(create_volume("44100 1024 0.5 v"));
  RecordingWriter writer;
  rig.observe(&writer);
  module_set_saved(rig.record(), 1);
  // The value sent is 0 and the gain still goes to 1: the message itself is the trigger.
  rig.setInt(kVolumeUnityId, 0);
  volume_run(rig, 4000);
  EXPECT_EQ(rig.track(1).back(), 1.0f + 1e-22f);
  ASSERT_EQ(writer.reports.size(), 1u);
  EXPECT_EQ(writer.reports[0].parameterId, kVolumeAmplitudeId);
  const std::string text = rig.saveState();
  EXPECT_EQ(text, "   amplitude 0.5\n");
  // The text names the setting the record already has, while its gain stands at 1. A load that
  // skipped unchanged values would leave it there.
  ASSERT_EQ(rig.loadState("amplitude 0.5 }"), 0);
  volume_run(rig, 1);
  EXPECT_EQ(rig.track(1)[0], 0.5f + 1e-22f);
}

TEST(Volume, ResetEndsAGlideAtItsTarget) {
  RecordRig rig(create_volume("44100 1024 0 v"));
  rig.setInt(kVolumeAmplitudeId, 127);
  volume_run(rig, 100);
  // After 100 of 4000 samples the gain is only about 0.05, so the 2.0 on the next sample can come
  // only from the reset.
  rig.record()->reset(rig.record());
  volume_run(rig, 1);
  EXPECT_EQ(rig.track(1)[0], 2.0f + 1e-22f);
}

TEST(Volume, KnobSavesItsOwnKeyAndGetThenSetChangesNothing) {
  RecordRig knob(create_knob("44100 1024 0.7 k"));
  EXPECT_STREQ(knob.record()->type_key, "knob");
  RecordRig volume(create_volume("44100 1024 0.7 v"));
  EXPECT_STREQ(volume.record()->type_key, "volume");
  const std::string before = knob.saveState();
  knob.echoEveryParameter();
  // Long enough for a glide started by the echo to finish, so a shifted target would show in the
  // last sample.
  volume_run(knob, 5000);
  EXPECT_EQ(knob.saveState(), before);
  EXPECT_NEAR(knob.track(1).back(), 0.7f, 1e-6f);
  // A gain beyond the range is held to it; a damaged state line is refused.
  RecordRig loud(create_volume("44100 1024 50 v"));
  EXPECT_EQ(loud.saveState(), "   amplitude 2\n");
  // The load as a whole returns 0; only the value that is not a number is dropped and the old
  // setting stays.
  ASSERT_EQ(loud.loadState("amplitude nan }"), 0);
  EXPECT_EQ(loud.saveState(), "   amplitude 2\n");
}

TEST(LinGain, SpreadsTheMidiScaleOverItsRange) {
  struct Row {
    int midi;
    float gain;
  } rows[] = {{0, -1.0f}, {127, 1.0f}, {64, 0.007874f}};
  // The scale is linear from minimum to maximum: MIDI 64 gives -1 + 2 * 64 / 127 = 0.007874.
  for (const Row& row : rows) {
    RecordRig rig(create_lin_gain("44100 1024 -1 1 g"));
    volume_run(rig, 10);
    EXPECT_EQ(rig.track(1).back(), 0.0f) << "silent until set";
    rig.setInt(kLinGainId, row.midi);
    volume_run(rig, 4000, 0.5f);
    EXPECT_NEAR(rig.track(1).back(), 0.5f * row.gain, 1e-6f) << row.midi;
    EXPECT_EQ(rig.get(kLinGainId).value.as_int, row.midi);
  }
  // Minimum and maximum are equal, so the range has no width from which to work out a step, and
  // the answer is 0 whatever was set.
  RecordRig flat(create_lin_gain("44100 1024 3 3 g"));
  flat.setInt(kLinGainId, 100);
  EXPECT_EQ(flat.get(kLinGainId).value.as_int, 0);
}

TEST(LinGain, StateGlidesInAndKeepsRatioAndGranularity) {
  RecordRig rig(create_lin_gain("44100 1024 0 1 g"));
  EXPECT_EQ(rig.saveState(),
            "   gain         0\n   ratio        0.2356\n   granularity  0.1204\n");
  // Both are moved off their initial values before a text that names only the gain is loaded, to
  // show that labels absent from the text leave their parameters alone.
  rig.setInt(kLinGainRatioId, 127);
  rig.setInt(kLinGainGranularityId, 0);
  ASSERT_EQ(rig.loadState("gain 0.5 }"), 0);
  volume_run(rig, 4000);
  // Unlike the volume's load, this one glides: half of 0.5 at index 1999 and the full value at
  // index 3999.
  EXPECT_NEAR(rig.track(1)[1999], 0.25f, 1e-4f);
  EXPECT_EQ(rig.track(1)[3999], 0.5f);
  EXPECT_EQ(rig.get(kLinGainRatioId).value.as_int, 127);
  EXPECT_EQ(rig.get(kLinGainGranularityId).value.as_int, 0);
  int result = 0;
  rig.get(4, &result);
  EXPECT_EQ(result, 1);
  // Between two steps it answers the nearer-or-lower one, and echoing that moves nothing.
  ASSERT_EQ(rig.loadState("amplitude 0.3 ratio 0.2356 }"), 0);
  // Ends the glide that the load started, so the gain stands at 0.3. The label amplitude was taken
  // for the gain here.
  rig.record()->reset(rig.record());
  // 0.3 * 127 = 38.1, answered as 38.
  EXPECT_EQ(rig.get(kLinGainId).value.as_int, 38);
  const std::string text = rig.saveState();
  // Step 38 alone would mean 38 / 127 = 0.2992, so setting it back must not replace the stored
  // 0.3, or the saved text would change.
  for (int id : {kLinGainId, kLinGainRatioId, kLinGainGranularityId}) {
    t_parameter_message m = rig.get(id);
    rig.record()->set_parameter(rig.record(), &m);
  }
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(create_lin_gain("44100 1024 0 1 g"));
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
}

}  // namespace
