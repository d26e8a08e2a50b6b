// The gain family as heard: the square law on the MIDI scale, the 4000-sample glide that lands
// exactly, unity, independent channels, the state text in both forms and damaged settings.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "modules/analog/control/gain.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Every channel's input held at `level`, each output recorded on its track.
void run(RecordRig& rig, int frames, float level = 1.0f) {
  // Clears the recorded tracks but not the module, so index 0 is the first frame of this run while
  // gains and glides carry on from the run before.
  rig.clearTracks();
  rig.render(frames, 256, [&](int, int count) {
    for (int c = 1; c <= rig.record()->input_count; ++c)
      for (int i = 0; i < count; ++i) rig.input(c)[i] = level;
  });
}

TEST(Gain, ANewGainIsSilent) {
  RecordRig rig(create_gain("44100 1024 0 g"));
  run(rig, 1000);
  // A gain of 0 leaves the offset of 1e-22 in the output rather than a true zero.
  for (float x : rig.track(1)) ASSERT_EQ(x, 1e-22f);
}

// The step is 2 / 4000 = 0.0005 per sample and the first sample already has one step: sample 1999
// reaches 1 and sample 3998 is at 1.9995. The last step must land on 2 exactly, which adding up
// rounded steps would not ensure.
TEST(Gain, GlidesLinearlyOntoExactlyTwoAtThe4000thSample) {
  RecordRig rig(create_gain("44100 1024 g"));
  rig.setInt(gain_channel_id(1), 127);
  run(rig, 5000);
  const std::vector<float>& out = rig.track(1);
  EXPECT_NEAR(out[0], 2.0f / 4000, 1e-7f);
  EXPECT_NEAR(out[1999], 1.0f, 1e-4f);
  EXPECT_LT(out[3998], 2.0f);
  EXPECT_EQ(out[3999], 2.0f);
  for (int i = 4000; i < 5000; ++i) ASSERT_EQ(out[i], 2.0f) << i;
}

TEST(Gain, ASecondMessageRestartsAFullGlideFromTheGainReached) {
  RecordRig rig(create_gain("44100 1024 g"));
  rig.setInt(gain_channel_id(1), 127);
  run(rig, 1000);
  // Read before the next run, which clears the track.
  const float reached = rig.track(1).back();
  // The same target again still starts a new glide. From about 0.5 the step is 1.5 / 4000 =
  // 0.000375, and 4000 more samples are needed where the old glide had 3000 left.
  rig.setInt(gain_channel_id(1), 127);
  run(rig, 4000);
  const std::vector<float>& out = rig.track(1);
  EXPECT_NEAR(out[0], reached + (2.0f - reached) / 4000, 1e-5f);
  EXPECT_LT(out[3998], 2.0f);
  EXPECT_EQ(out[3999], 2.0f);
}

// A MIDI value and the gain expected for it, 2 * (value / 127)^2: 64 gives 2 * 0.50394^2 =
// 0.50791.
struct LawRow {
  int value;
  double gain;
};

// The settled gain of a sine, measured as the ratio of output to input RMS.
TEST(Gain, FollowsTheSquareLawOfTheMidiScale) {
  const LawRow rows[] = {{127, 2.0}, {90, 1.00440}, {64, 0.50791}, {32, 0.12698}, {0, 0.0}};
  for (const LawRow& row : rows) {
    RecordRig rig(create_gain("44100 1024 g"));
    rig.setInt(gain_channel_id(1), row.value);
    rig.clearTracks();
    std::vector<float> sine;
    rig.render(12000, 512, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        rig.input(1)[i] = static_cast<float>(0.5 * std::sin(0.0712 * (offset + i)));
        // The input buffer is refilled for each block, so the sine is kept here for the ratio
        // below.
        sine.push_back(rig.input(1)[i]);
      }
    });
    // Measured from frame 4000 on, when the glide from the starting gain has ended.
    EXPECT_NEAR(rms(rig.track(1), 4000, 12000) / rms(sine, 4000, 12000), row.gain, 1e-4)
        << row.value;
    EXPECT_EQ(rig.get(gain_channel_id(1)).value.as_int, row.value);
  }
}

TEST(Gain, UnityGlidesToOneAndReadsBackAs90) {
  RecordRig rig(create_gain("44100 1024 g"));
  // A named value takes effect at once, so the glide to 1 starts at 0.25 and is at 0.25 + 0.75 / 2
  // = 0.625 halfway.
  ASSERT_EQ(rig.loadState(" amplitude 0.25 }"), 0);
  rig.setInt(gain_unity_id(1), 0);
  run(rig, 4000);
  EXPECT_NEAR(rig.track(1)[1999], 0.625f, 1e-4f);
  EXPECT_EQ(rig.track(1)[3999], 1.0f);
  // Unity lies between two MIDI steps: 127 * sqrt(1 / 2) = 89.8, which reads as 90, although
  // setting 90 gives 1.0044.
  EXPECT_EQ(rig.get(gain_channel_id(1)).value.as_int, 90);
  int result = 0;
  // Unity is an action without a value to read: the query fails with result 1 and answers 0.
  EXPECT_EQ(rig.get(gain_unity_id(1), &result).value.as_int, 0);
  EXPECT_EQ(result, 1);
}

TEST(Gain, ChannelsAreIndependent) {
  RecordRig rig(create_gain4("44100 1024 0 g"));
  rig.setInt(gain_channel_id(1), 127);
  rig.setInt(gain_unity_id(2), 0);
  rig.setInt(gain_channel_id(3), 64);
  // 4500 frames outlast the glides, so the last samples show settled gains. Channel 4 got no
  // message and stays silent.
  run(rig, 4500, 0.5f);
  EXPECT_EQ(rig.track(1).back(), 1.0f);
  EXPECT_EQ(rig.track(2).back(), 0.5f);
  EXPECT_NEAR(rig.track(3).back(), 0.5f * 0.50791f, 1e-5f);
  EXPECT_EQ(rig.track(4).back(), 1e-22f);

  RecordRig two(create_gain2("44100 1024 g"));
  two.setInt(gain_channel_id(1), 127);
  two.setInt(gain_unity_id(2), 0);
  two.setInt(gain_channel_id(3), 127);  // beyond gain2's ids
  run(two, 4500);
  EXPECT_EQ(two.track(1).back(), 2.0f);
  EXPECT_EQ(two.track(2).back(), 1.0f);
}

TEST(GainState, NamedValuesJumpAndBareNumbersGlide) {
  RecordRig rig(create_gain("44100 1024 g"));
  // The first sample already has the full 0.5: the named form does not glide.
  ASSERT_EQ(rig.loadState(" amplitude 0.5 }"), 0);
  run(rig, 10);
  EXPECT_EQ(rig.track(1)[0], 0.5f);
  RecordRig old(create_gain2("44100 1024 g"));
  // The form without names gives one number per channel in order, and each glides from 0 over 4000
  // samples.
  ASSERT_EQ(old.loadState("0.5 1.5 }"), 0);
  run(old, 4000);
  EXPECT_NEAR(old.track(1)[1999], 0.25f, 1e-4f);
  EXPECT_EQ(old.track(1)[3999], 0.5f);
  EXPECT_EQ(old.track(2)[3999], 1.5f);
  // A short last group ends at the brace instead of reading past the block.
  RecordRig short_group(create_gain2("44100 1024 g"));
  std::istringstream text("0.5 }\n next {");
  EXPECT_EQ(short_group.record()->load_state(short_group.record(), text), 0);
  // The load must stop right behind its own brace, since the rest of the stream belongs to the
  // next reader.
  EXPECT_EQ(text.str().substr(text.tellg()), "\n next {");
}

TEST(GainState, WritesTargetsAndReadsThemBack) {
  RecordRig rig(create_gain3("44100 1024 g"));
  rig.setInt(gain_channel_id(1), 127);
  rig.setInt(gain_unity_id(2), 0);
  // Named values are not clamped at zero, so -1 is kept. amplitude4 is beyond the three channels
  // and is skipped without failing the load.
  ASSERT_EQ(rig.loadState(" amplitude3 -1 amplitude4 2 }"), 0);
  const std::string text = rig.saveState();
  // No frame has been rendered yet, so 2 and 1 are the targets of the glides, not the gains
  // reached.
  EXPECT_EQ(text, "  amplitude    2\n  amplitude2   1\n  amplitude3   -1\n");
  RecordRig copy(create_gain3("44100 1024 g"));
  RecordingWriter writer;
  copy.observe(&writer);
  // Set before the load, which reports each channel once, in channel order.
  module_set_saved(copy.record(), 1);
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  std::vector<int> read_back;
  for (const auto& m : writer.reports) read_back.push_back(m.parameterId);
  EXPECT_EQ(read_back,
            (std::vector<int>{gain_channel_id(1), gain_channel_id(2), gain_channel_id(3)}));

  // A negative gain inverts the signal.
  run(copy, 10, 0.25f);
  // Exact at the first sample, because the loaded gain jumps and the tiny offset is lost beside
  // 0.25.
  EXPECT_EQ(copy.track(3)[0], -0.25f);
  EXPECT_EQ(copy.loadState(" amplitude 1"), -1);
}

TEST(GainMessages, GetThenSetChangesNothing) {
  for (const char* state : {" amplitude 0.5 amplitude2 1 }", " amplitude 2 amplitude2 0.001 }"}) {
    RecordRig rig(create_gain2("44100 1024 g"));
    ASSERT_EQ(rig.loadState(state), 0);
    // Puts channel 2 on exactly 1, whatever the state held, and the run below lets its glide
    // finish.
    rig.setInt(gain_unity_id(2), 0);
    run(rig, 4000);
    const std::string before = rig.saveState();
    // Channel 2 reads back as 90, which the square law alone would turn into 1.0044. Sending the
    // answer back must leave the saved gain at 1, or each query by a panel would shift the
    // setting.
    for (int id = gain_channel_id(1); id <= gain_unity_id(2); ++id) {
      t_parameter_message message = rig.get(id);
      if (id % 2 == 1) rig.record()->set_parameter(rig.record(), &message);
    }
    run(rig, 10);
    EXPECT_EQ(rig.saveState(), before) << state;
  }
}

TEST(GainFaults, NoSettingMakesTheOutputNaNOrDenormal) {
  const float messages[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 1e-40f};
  for (float value : messages) {
    RecordRig rig(create_gain("44100 1024 g"));
    rig.setFloat(gain_channel_id(1), value);
    run(rig, 5000, 0.7f);
    EXPECT_TRUE(all_finite(rig.track(1))) << value;
    EXPECT_EQ(count_denormals(rig.track(1)), 0) << value;
    // An input of 0.7 times the highest gain of 2 is 1.4, so even infinite messages must end
    // inside the MIDI scale.
    EXPECT_LE(peak_level(rig.track(1)), 1.4f) << value;
  }
  for (const char* state : {" amplitude nan }", " amplitude inf }", " amplitude 1e300 }",
                            " amplitude -1e30 }", "1e39 }", " amplitude 1e-40 }"}) {
    RecordRig rig(create_gain("44100 1024 g"));
    // The result is not checked, as a damaged text may be refused or repaired. What counts is the
    // sound afterwards.
    rig.loadState(state);
    // The loud input makes an unbounded gain show: 1e30 * 1e30 would overflow a float to infinity.
    run(rig, 5000, 1e30f);
    EXPECT_TRUE(all_finite(rig.track(1))) << state;
    EXPECT_EQ(count_denormals(rig.track(1)), 0) << state;
    EXPECT_EQ(rig.get(gain_channel_id(1)).kind, kMessageMidiInt);
  }
  // A text handed over with a message is released.
  RecordRig rig(create_gain("44100 1024 g"));
  EXPECT_EQ(rig.sendOwnedText(gain_channel_id(1), "64").owns_text, 0);
  EXPECT_EQ(rig.sendOwnedText(gain_unity_id(1), "64").owns_text, 0);
}

TEST(GainAllocation, ProcessingAllocatesNothing) {
  RecordRig rig(create_gain4("44100 1024 g"));
  // Messages to the channels start glides, so the ten blocks cover both the 4000 gliding samples
  // and the settled gain. They are sent before the counter exists.
  for (int id = gain_channel_id(1); id <= gain_unity_id(4); ++id) rig.setInt(id, 100);
  ModuleRecord* record = rig.record();
  AllocationCounter counter;
  for (int block = 0; block < 10; ++block) record->process(record, 1024);
  record->tick(record);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
