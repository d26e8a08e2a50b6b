// The on/off switches as heard: silence until switched on, the 4000-sample fade that then
// passes the input bit for bit, reversal mid-fade, the lamps and the state text in both forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/analog/control/on_off.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// A level that is not a round number. Once a fade is over the output must equal it exactly, so a
// gain that stops just short of 1 shows up as a mismatch.
constexpr float kInput = 0.637f;

// Clears the tracks first, so index 0 is the first frame of this call. The record keeps its gain
// between calls, which lets a test cut a fade into several runs.
void run(RecordRig& rig, int frames, int block = 256) {
  rig.clearTracks();
  rig.render(frames, block, [&](int, int count) {
    for (int c = 1; c <= rig.record()->input_count; ++c)
      for (int i = 0; i < count; ++i) rig.input(c)[i] = kInput;
  });
}

// Pins a straight ramp of 4000 steps whose first frame has already taken one: 0.637 / 4000 at
// from, half the input after 2000 steps, and the exact input from step 4000 on. The track needs at
// least from + 4000 samples, or the last loop checks nothing.
void expect_fade_in(const std::vector<float>& out, int from) {
  EXPECT_NEAR(out[from], kInput / 4000, 1e-7f);
  EXPECT_NEAR(out[from + 1999], kInput * 0.5f, 1e-5f);
  for (size_t i = from + 3999; i < out.size(); ++i) ASSERT_EQ(out[i], kInput) << i;
}

TEST(OnOff, IsSilentUntilSwitchedOnThenFadesInToTheExactInput) {
  ModuleRecord* (*creators[])(const char*) = {create_on_off, create_on_off2, create_on_off3,
                                              create_on_off4};
  for (auto create : creators) {
    RecordRig rig(create("44100 1024 s"));
    run(rig, 500);
    for (float x : rig.track(1)) ASSERT_EQ(x, 0.0f);
    rig.setInt(on_off_switch_id(1), 1);
    // Blocks of 300 do not divide 4000, so the fade ends 100 frames into the fourteenth block and
    // the change to plain passing happens inside a block.
    run(rig, 5000, 300);
    expect_fade_in(rig.track(1), 0);
    // Frame by frame alike, after the switch off.
    rig.setInt(on_off_switch_id(1), 0);
    // The input buffer still holds kInput from the last run, so the zero after 4000 ticks comes
    // from the gain alone.
    for (int i = 0; i < 4000; ++i) rig.record()->tick(rig.record());
    EXPECT_EQ(rig.output(1)[0], 0.0f);
  }
}

TEST(OnOff, SwitchingBackHalfwayReversesFromTheGainReached) {
  RecordRig rig(create_on_off2("44100 1024 s"));
  rig.setInt(on_off_switch_id(1), 1);
  run(rig, 2000);
  rig.setFloat(on_off_switch_id(1), 0.7f);  // truncated to 0: off
  run(rig, 4000);
  // The way back takes 4000 samples again, from the gain 0.5 reached, so one step is 0.5 / 4000. A
  // step of 1 / 4000 would miss by about 8e-5, more than the tolerance.
  EXPECT_NEAR(rig.track(1)[0], kInput * (0.5f - 0.5f / 4000), 1e-5f);
  EXPECT_EQ(rig.track(1)[3999], 0.0f);
  EXPECT_EQ(rig.track(2)[3999], 0.0f);
  // A negative value is not 0 after truncation, so it switches on.
  rig.setFloat(on_off_switch_id(2), -1.0f);
  run(rig, 4000);
  EXPECT_EQ(rig.track(2)[3999], kInput);
}

TEST(OnOff, LampsAnswerTheNewStateAtOnce) {
  RecordRig rig(create_on_off3("44100 1024 s"));
  RecordingWriter writer;
  rig.observe(&writer);
  rig.setInt(on_off_switch_id(2), 1);
  ASSERT_EQ(writer.reports.size(), 1u);  // reported even while not saved
  // Switches are numbered from 1 and lamps from their first id, so switch 2 answers on the first
  // lamp + 1.
  EXPECT_EQ(writer.reports[0].parameterId, kOnOff3FirstLamp + 1);
  EXPECT_EQ(writer.lastInt(kOnOff3FirstLamp + 1), 1);
  EXPECT_EQ(rig.get(on_off_switch_id(2)).value.as_int, 1);
  int result = 0;
  rig.get(4, &result);  // between the switches and the lamps: no parameter

  EXPECT_EQ(result, 1);
  // With four channels the ids run from the first switch to the last lamp without the gap seen
  // above, so each must answer 0.
  RecordRig four(create_on_off4("44100 1024 s"));
  for (int id = on_off_switch_id(1); id <= kOnOff4FirstLamp + 3; ++id) {
    four.get(id, &result);
    EXPECT_EQ(result, 0) << id;
  }
}

TEST(OnOffState, WritesTheLabelsAndJumpsOrFadesOnLoad) {
  RecordRig one(create_on_off("44100 1024 s"));
  one.setInt(on_off_switch_id(1), 1);
  EXPECT_EQ(one.saveState(), "   on_off       1\n");
  RecordRig loaded(create_on_off("44100 1024 s"));
  // The saved text has no closing brace, and the test appends the one that ends the record's
  // block.
  ASSERT_EQ(loaded.loadState(one.saveState() + "}"), 0);
  run(loaded, 10);
  EXPECT_EQ(loaded.track(1)[0], kInput);

  RecordRig three(create_on_off3("44100 1024 s"));
  three.setInt(on_off_switch_id(3), 1);
  const std::string text = three.saveState();
  EXPECT_EQ(text, "  on_off      0\n  on_off2     0\n  on_off3     1\n");
  RecordRig copy(create_on_off3("44100 1024 s"));
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  std::vector<int> ids;
  for (const auto& r : writer.reports) ids.push_back(r.parameterId);
  // One report for each parameter, all switches before the lamps.
  EXPECT_EQ(ids, (std::vector<int>{on_off_switch_id(1), on_off_switch_id(2), on_off_switch_id(3),
                                   kOnOff3FirstLamp, kOnOff3FirstLamp + 1, kOnOff3FirstLamp + 2}));

  run(copy, 10);
  EXPECT_EQ(copy.track(3)[0], kInput);

  // The old form of three channels fades in; that of two jumps.
  RecordRig old(create_on_off3("44100 1024 s"));
  ASSERT_EQ(old.loadState("1 0 1 }"), 0);
  // Exactly the length of one fade, so the exact match is checked on the last sample.
  run(old, 4000);
  expect_fade_in(old.track(1), 0);
  RecordRig old2(create_on_off2("44100 1024 s"));
  ASSERT_EQ(old2.loadState("0 1 }"), 0);
  run(old2, 10);
  EXPECT_EQ(old2.track(2)[0], kInput);
  EXPECT_EQ(old2.track(1)[0], 0.0f);
  EXPECT_EQ(old2.loadState("1 inf"), -1);
}

TEST(OnOffState, GetThenSetChangesNothing) {
  RecordRig rig(create_on_off4("44100 1024 s"));
  ASSERT_EQ(rig.loadState("on_off 1 on_off3 0.5 }"), 0);
  // The reference is the text saved after loading, so the test pins that the echo is harmless, not
  // how 0.5 is read. The lamp ids are echoed too and must not move a switch.
  const std::string text = rig.saveState();
  for (int id = on_off_switch_id(1); id <= kOnOff4FirstLamp + 3; ++id) {
    t_parameter_message m = rig.get(id);
    rig.record()->set_parameter(rig.record(), &m);
  }
  EXPECT_EQ(rig.saveState(), text);
}

}  // namespace
