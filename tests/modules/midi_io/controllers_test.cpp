// The controller and pedal modules: the 1000-frame ramps of the wheels, breath and pressure, the
// pitch wheel's scale and rate-long ramp, restarts from the current output, the damper's gate,
// channels, the tick and bad creation texts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "modules/midi_io/controllers.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

using Creator = ModuleRecord* (*)(const char*);

// Status 0xB0 is a control change on the first MIDI channel; the controller number and its value
// are the two data bytes.
MidiInput controller(unsigned time, int number, int value) { return {time, 0xB0, number, value}; }

// One row per module with the same ramp: `move` builds the message that sets its controller to a
// value at a given time.
struct Smoothed {
  const char* name;
  Creator create;
  MidiInput (*move)(unsigned time, int value);
};

// Modulation is controller 1 and breath controller 2. Channel pressure, 0xD0, has just one data
// byte, so its value goes in the first and the second stays 0.
const Smoothed kSmoothed[] = {
    {"mod_wheel", create_mod_wheel, [](unsigned t, int v) { return controller(t, 1, v); }},
    {"breath_ctrl", create_breath_ctrl, [](unsigned t, int v) { return controller(t, 2, v); }},
    {"after_touch", create_after_touch, [](unsigned t, int v) { return MidiInput{t, 0xD0, v, 0}; }},
};

// From rest the output is t / 1000 at frame t: the first frame still shows the old value, and
// frame 1000 is the first at the goal. A block of 1024 holds the whole ramp.
TEST(Controllers, AJumpRampsLinearlyOverAThousandFrames) {
  for (const Smoothed& s : kSmoothed) {
    KeyboardRig k(s.create("44100 1 0 c"), 1);
    k.call({s.move(0, 127)}, 1024);
    const auto& out = k.rig.track(1);
    EXPECT_EQ(out[0], 0.0f) << s.name;
    EXPECT_NEAR(out[500], 0.5f, 1e-5) << s.name;
    EXPECT_NEAR(out[999], 0.999f, 1e-5) << s.name;
    EXPECT_EQ(out[1000], 1.0f) << s.name;
    EXPECT_EQ(out[1023], 1.0f) << s.name;
    // The three records share this type key, which is why the messages use the row's name.
    EXPECT_STREQ(k.record()->type_key, "mod_wheel");
  }
}

TEST(Controllers, ASecondChangeRestartsTheRampFromTheOutput) {
  KeyboardRig k(create_mod_wheel("44100 1 0 c"), 1);
  // The second change comes at frame 256, a quarter of the way up, and falls on a block boundary.
  k.play({controller(0, 1, 127), controller(256, 1, 0)}, 1536, 256);
  const auto& out = k.rig.track(1);
  const float from = out[256];
  EXPECT_EQ(from, out[255]);  // the change shows where the output stood
  EXPECT_NEAR(from, 0.255f, 1e-5);
  // The new ramp also takes 1000 frames, whatever its height: half way down at 256 + 500 and at
  // zero at 256 + 1000.
  EXPECT_NEAR(out[756], from / 2, 1e-5);
  EXPECT_EQ(out[1256], 0.0f);
  // The steeper ramp moves by 0.001 a frame, so a step beyond this bound would be a jump.
  for (size_t t = 1; t < out.size(); ++t) EXPECT_LT(std::fabs(out[t] - out[t - 1]), 1.01f / 1000) << t;
}

TEST(Controllers, ThePitchWheelReachesItsEndsExactlyOverTwentyMilliseconds) {
  // The centre is 8192, with 8192 steps below it but only 8191 above, so each side needs its own
  // divisor to end at exactly -1 and 1; 12288 gives 4096 / 8191.
  const struct {
    int value;
    float expected;
  } cases[] = {{0, -1.0f}, {16383, 1.0f}, {8192, 0.0f}, {12288, 4096.0f / 8191}};
  for (const auto& c : cases) {
    KeyboardRig k(create_pitch_wheel("48000 1 0 w"), 1);
    k.call({wheel(0, c.value)}, 1024);
    const auto& out = k.rig.track(1);
    // 20 ms at 48000 are 960 frames. Since the first frame already moves by 1 / 960, the goal is
    // reached at frame 959 and not yet at 958.
    EXPECT_EQ(out[959], c.expected) << c.value;
    EXPECT_EQ(out[1023], c.expected) << c.value;
    if (c.value != 8192) {
      EXPECT_NE(out[958], c.expected) << c.value;
    }
    EXPECT_NEAR(out[0], c.expected / 960, 1e-6) << c.value;  // its first frame steps already
  }
}

TEST(Controllers, TheDamperIsAGateFromValueSixtyFour) {
  KeyboardRig k(create_damper("44100 1 0 d"), 1);
  EXPECT_STREQ(k.record()->type_key, "damper");
  k.call({controller(0, 64, 63)}, 64);
  EXPECT_EQ(peak_level(k.rig.track(1)), 0.0);
  k.call({controller(0, 64, 64)}, 64);
  // The track goes on from the first call's 64 frames, so index 64 is the first frame of this
  // call: the gate opens at once, without a ramp.
  EXPECT_EQ(k.rig.track(1)[64], 1.0f);
  EXPECT_EQ(k.rig.track(1).back(), 1.0f);
  // Losing the MIDI state closes the gate, whereas the wheels hold their output.
  k.record()->special_request(k.record(), kCapabilityMidiIn, nullptr, 0);
  k.rig.render(16, 16, nullptr);
  EXPECT_EQ(k.rig.track(1).back(), 0.0f);
}

TEST(Controllers, WheelsOnTheirOwnChannelsOrFollowingTheSynths) {
  t_midi_state* state = create_midi_state();
  midi_state_use_channel(state, 1);  // as the engine does for the second wheel's answer
  KeyboardRig first(create_pitch_wheel("44100 1 1 a"), 1);
  KeyboardRig second(create_pitch_wheel("44100 1 2 b"), 1);
  KeyboardRig follower(create_pitch_wheel("44100 1 0 c"), 1);
  for (KeyboardRig* k : {&first, &second, &follower})
    EXPECT_EQ(k->record()->supports_request(k->record(), kCapabilityMidiIn),
              k == &second ? 2 : 1);
  // Each block moves both channels' wheels, the first to 0 and the second to 16383, so an output's
  // sign tells which channel it followed. At 44100 the ramp is 882 frames, within the 1024
  // rendered.
  const auto run = [&](int selected) {
    midi_state_select_channel(state, selected);
    fill_midi_block(state, {{0, 0xE0, 0, 0}, {0, 0xE1, 127, 127}});
    for (KeyboardRig* k : {&first, &second, &follower}) {
      k->record()->special_request(k->record(), kCapabilityMidiIn, state, 0);
      k->rig.render(1024, 1024, nullptr);
    }
  };
  run(0);
  EXPECT_EQ(first.rig.track(1).back(), -1.0f);
  EXPECT_EQ(second.rig.track(1).back(), 1.0f);
  EXPECT_EQ(follower.rig.track(1).back(), -1.0f);
  run(1);
  EXPECT_EQ(follower.rig.get(0).kind, 0);
  // The selection counts channels from 0 and this answer from 1, so selecting 1 reads back as 2.
  EXPECT_EQ(follower.record()->get_midi_channel(follower.record()), 2);
  EXPECT_EQ(follower.rig.track(1).back(), 1.0f);
  free_midi_state(state);
}

TEST(Controllers, WithoutAStateTheOutputHoldsAndTheTickComputesOneFrame) {
  KeyboardRig k(create_mod_wheel("44100 1 0 c"), 1);
  // A tenth of the ramp, so the output stands at 0.099, still on its way, when the state is taken
  // away.
  k.call({controller(0, 1, 127)}, 100);
  ModuleRecord* record = k.record();
  const float held = k.rig.track(1).back();
  record->special_request(record, kCapabilityMidiIn, nullptr, 0);
  k.rig.render(64, 64, nullptr);
  EXPECT_EQ(k.rig.track(1).back(), held);
  record->special_request(record, kCapabilityMidiIn, k.state, 0);
  record->tick(record);
  EXPECT_NEAR(k.rig.output(1)[0], 0.1f, 1e-6);  // the ramp goes on from frame 100
  fill_midi_block(k.state, {controller(0, 1, 0)});
  record->tick(record);
  EXPECT_NEAR(k.rig.output(1)[0], 0.1f, 1e-6);  // a change shows where it stood
  // The new ramp drops 0.1 over 1000 frames, so the fall shows from the second tick on.
  record->tick(record);
  EXPECT_LT(k.rig.output(1)[0], 0.1f);
}

TEST(Controllers, BadCreationTextsMakeNoRecordAndTheBlockAllocatesNothing) {
  for (Creator create :
       {create_mod_wheel, create_breath_ctrl, create_after_touch, create_pitch_wheel, create_damper}) {
    // A channel above 16, a rate that is not a number, missing fields, an empty text and a brace
    // in the name are refused.
    for (const char* text : {"44100 1 17 c", "nan 1 0 c", "44100 1", "", "44100 1 0 {"})
      EXPECT_EQ(create(text), nullptr) << text;
    KeyboardRig k(create("44100 1 0 c"), 1);
    fill_midi_block(k.state, {controller(0, 1, 99), controller(0, 64, 99), wheel(0, 3)});
    ModuleRecord* record = k.record();
    record->special_request(record, kCapabilityMidiIn, k.state, 0);
    // The state is handed over before counting starts, so only the block and the tick are held to
    // allocating nothing.
    AllocationCounter counter;
    record->process(record, 1024);
    record->tick(record);
    EXPECT_EQ(counter.count(), 0u);
    k.rig.render(1024, 1024, nullptr);
    EXPECT_TRUE(all_finite(k.rig.track(1)));
    EXPECT_EQ(count_denormals(k.rig.track(1)), 0);
  }
}

}  // namespace
