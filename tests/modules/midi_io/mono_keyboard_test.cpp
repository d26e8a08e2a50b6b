// The monophonic keyboards `keyboard` and `vkeyboard`: high-note priority over four held keys,
// gate gaps when the sounding note changes, the 500-frame wheel ramp, all-notes-off and reset,
// the frame-time parameter, the tick, channels, parameters, state text and bad input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modules/midi_io/mono_keyboard.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/allocation_counter.h"
#include "tests/support/signal.h"

namespace {

// The text gives sample rate, channel handling, bend range in octaves, channel and name. The 3 is
// the number of outputs per voice: gate, pitch and velocity. The plain keyboard has 2.
std::unique_ptr<KeyboardRig> vkeyboard(const char* text = "44100 1 1 0 mono") {
  return std::make_unique<KeyboardRig>(create_vkeyboard(text), 3);
}

// Key 64 takes over from 60 at 200 and hands back at 500, and both changes close the gate for 16
// frames. On the way back 60 sounds with its own velocity again, 64 / 128 = 0.5, so each held key
// keeps its velocity. Releasing 60 at 800 closes the gate for good.
TEST(MonoKeyboard, TheHighestHeldKeySoundsAndEveryChangeRetriggers) {
  auto k = vkeyboard();
  k->play({note_on(0, 60, 64), note_on(200, 64, 100), note_off(500, 64), note_off(800, 60)}, 1024,
          256);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 200, 216, 500, 516, 800}));
  const auto& pitch = k->pitch(0);
  EXPECT_EQ(pitch[199], 0.0f);
  EXPECT_FLOAT_EQ(pitch[200], 4.0f / 12);
  EXPECT_EQ(pitch[500], 0.0f);
  EXPECT_EQ(pitch[1023], 0.0f);  // the pitch stays where the last note left it
  EXPECT_FLOAT_EQ(k->velocity(0)[100], 0.5f);
  EXPECT_FLOAT_EQ(k->velocity(0)[300], 100.0f / 128);
  EXPECT_FLOAT_EQ(k->velocity(0)[600], 0.5f);
}

// A note that differs from the last one gets a 16-frame gap; the same note again opens at frame
// 300 itself. Its random pitch error is not drawn anew either, so the pitch equals that at frame
// 50.
TEST(MonoKeyboard, StrikingTheLastNoteAgainOpensAtOnceWithTheSamePitch) {
  auto k = vkeyboard();
  k->rig.setInt(kKeyboardErrorId, 127);  // the largest random error
  k->play({note_on(0, 67), note_off(100, 67), note_on(300, 67)}, 512, 512);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 100, 300}));
  EXPECT_EQ(k->pitch(0)[300], k->pitch(0)[50]);
  EXPECT_NE(k->pitch(0)[50], 7.0f / 12);  // the error is in it
}

TEST(MonoKeyboard, NoteZeroAndAFifthKeyAreNotHeld) {
  auto k = vkeyboard();
  k->call({note_on(0, 0)}, 64);
  EXPECT_EQ(peak_level(k->gate(0)), 0.0);
  k->rig.clearTracks();
  // Four keys fill the table and 67 finds no room. Releasing 60 at 100 does not disturb 65, the
  // highest held key, so there is no edge. Releasing 65 at 200 leaves 64 on top and causes a gap.
  k->call({note_on(0, 60), note_on(0, 62), note_on(0, 64), note_on(0, 65), note_on(0, 67),
           note_off(100, 60), note_off(200, 65)},
          512);
  EXPECT_FLOAT_EQ(k->pitch(0)[50], 5.0f / 12);  // 67 came fifth and was dropped
  EXPECT_FLOAT_EQ(k->pitch(0)[150], 5.0f / 12);
  EXPECT_FLOAT_EQ(k->lastPitch(0), 4.0f / 12);  // and it does not come back
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 200, 216}));
}

TEST(MonoKeyboard, TheWheelRampsOverFiveHundredFramesAndWaitsForItsEnd) {
  auto k = vkeyboard();
  k->call({note_on(0, 60)}, 64);
  k->rig.clearTracks();
  // The second move arrives while the first ramp runs.
  k->play({wheel(0, 16383), wheel(256, 0)}, 1280, 256);
  // The wheel runs from 0 to 16383 with its centre at 8192, so the top is 8191 / 8192 of the
  // one-octave range and the bottom exactly -1.
  const float up = 8191.0f / 8192.0f;
  const auto& pitch = k->pitch(0);
  EXPECT_EQ(pitch[0], 0.0f);
  EXPECT_NEAR(pitch[250], up / 2, 1e-5);
  EXPECT_EQ(pitch[500], up);
  EXPECT_EQ(pitch[501], up);
  EXPECT_LT(pitch[502], up);
  // The second move arrives at 256 but waits for the first ramp to end at 500. It starts after
  // frame 501 and needs its own 500 frames, reaching -1 at 1001.
  EXPECT_EQ(pitch[1001], -1.0f);
  EXPECT_EQ(pitch[1279], -1.0f);
}

// Controller 123 at frame 10 acts on its whole block, so key 64, struck at 50 in that block, is
// cleared as well. The single edge at 512, 256 + 256 frames on, has no gap in front of it.
TEST(MonoKeyboard, AllNotesOffClearsEvenTheKeysStruckAfterIt) {
  auto k = vkeyboard();
  k->call({note_on(0, 60)}, 128);
  k->rig.clearTracks();
  k->call({{10, 0xB0, 123, 0}, note_on(50, 64)}, 256);
  k->call({}, 256);
  EXPECT_EQ(peak_level(k->gate(0)), 0.0);
  k->call({note_on(0, 64)}, 64);  // 64 became the last note although it never sounded
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{512}));
}

TEST(MonoKeyboard, AResetTakesEffectAtTheNextBlocksFirstFrame) {
  auto k = vkeyboard();
  k->call({note_on(0, 60)}, 128);
  // The reset is called between blocks. Key 60 is never released, so the silence after it can come
  // only from the reset.
  k->record()->reset(k->record());
  k->rig.clearTracks();
  k->call({}, 64);
  EXPECT_EQ(peak_level(k->gate(0)), 0.0);
}

TEST(MonoKeyboard, ParameterOneSetsTheFrameTime) {
  auto k = vkeyboard();
  // The state is filled and handed over by hand here, because the frame time must be set after the
  // request and before the block is rendered.
  fill_midi_block(k->state, {note_on(0, 72)});
  k->record()->special_request(k->record(), kCapabilityMidiIn, k->state, 0);
  // A frame time of -100 puts the block's frame 0 a hundred frames ahead: the note changes the
  // pitch at 100 and its gate opens 16 frames later.
  k->rig.setInt(kMonoKeyboardFrameTimeId, -100);
  k->rig.render(256, 256, nullptr);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{116}));
  EXPECT_EQ(k->pitch(0)[99], 0.0f);
  EXPECT_FLOAT_EQ(k->pitch(0)[100], 1.0f);
}

TEST(MonoKeyboard, TheTickComputesOneFrame) {
  auto k = vkeyboard();
  fill_midi_block(k->state, {note_on(3, 72)});
  ModuleRecord* record = k->record();
  record->special_request(record, kCapabilityMidiIn, k->state, 0);
  std::vector<float> gate;
  // Each tick writes its result to element 0 of the outputs, so the value is collected after every
  // call. The note at frame 3 opens its gate at tick 3 + 16 = 19, which shows that ticks count
  // time through the block.
  for (int t = 0; t < 24; ++t) {
    record->tick(record);
    gate.push_back(k->rig.output(1)[0]);
  }
  EXPECT_EQ(edges(gate), (std::vector<int>{19}));
  EXPECT_FLOAT_EQ(k->rig.output(2)[0], 1.0f);
}

TEST(MonoKeyboard, WithoutAMidiStateTheLastOutputsStay) {
  auto k = vkeyboard();
  k->call({note_on(0, 64)}, 8);  // still in its gap
  ModuleRecord* record = k->record();
  // The state is taken away 8 frames into the gap. The countdown still goes on, since the gate
  // opens at 16 as usual, and the pitch holds its last value.
  record->special_request(record, kCapabilityMidiIn, nullptr, 0);
  k->rig.render(64, 64, nullptr);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16}));
  EXPECT_FLOAT_EQ(k->lastPitch(0), 4.0f / 12);
}

TEST(MonoKeyboard, KeyboardHasNoVelocityAndTakesTheChannelItIsGiven) {
  KeyboardRig k(create_keyboard("44100 0 1 1 mono"), 2);  // handling 0: channel 1 follows
  ModuleRecord* record = k.record();
  ASSERT_EQ(record->output_count, 2);
  EXPECT_STREQ(record->type_key, "keyboard");
  // Channels are counted from 0 in the state and from 1 in the record: 4 here is status 0x94 and
  // is answered as channel 5 below. The same offset makes use_counts[1] the count of channel 2.
  midi_state_select_channel(k.state, 4);
  k.call({{0, 0x94, 60, 100}}, 64);
  EXPECT_EQ(record->get_midi_channel(record), 5);
  EXPECT_EQ(k.gate(0).back(), 1.0f);
  // An answer of 1 means the parameter is refused; this class has no velocity curve.
  int answer = 0;
  k.rig.get(kKeyboardVelocityCurveId, &answer);
  EXPECT_EQ(answer, 1);
  const int uses = k.state->use_counts[4];
  EXPECT_EQ(record->set_midi_channel(record, 2), 0);
  EXPECT_EQ(k.state->use_counts[1], 1);
  EXPECT_EQ(k.state->use_counts[4], uses);  // the old use stays
}

TEST(MonoKeyboard, StateTextRoundTripsAndGetThenSetChangesNothing) {
  auto k = vkeyboard();
  // MIDI value 64 is the centre of the stretch and of the curve. 127 gives a stretch of 1 + 0.02 x
  // 63 / 64 = 1.0196875, printed as 1.01969, and a curve value of 32 gives 32 / 64 = 0.5.
  for (const auto& [id, midi] : std::vector<std::pair<int, int>>{{2, 127}, {3, 127}, {4, 32}})
    k->rig.setInt(id, midi);
  const std::string text = k->rig.saveState();
  EXPECT_EQ(text,
            "   stretch           1.01969\n"
            "   error             0.02\n"
            "   velocity_curve    0.5\n");
  auto loaded = vkeyboard();
  ASSERT_EQ(loaded->rig.loadState(text + "}"), 0);
  EXPECT_EQ(loaded->rig.saveState(), text);
  for (int id : {kKeyboardStretchId, kKeyboardErrorId, kKeyboardVelocityCurveId}) {
    // The message that get returns is sent straight back. Any rounding between the stored value
    // and its MIDI value would show up in the state text.
    t_parameter_message message = k->rig.get(id);
    k->record()->set_parameter(k->record(), &message);
    EXPECT_EQ(k->rig.saveState(), text) << id;
  }
  KeyboardRig plain(create_keyboard("44100 1 1 0 mono"), 2);
  EXPECT_EQ(plain.rig.saveState(), "   stretch           1\n   error             0\n");
  EXPECT_EQ(plain.rig.loadState("stretch nan error"), -1);
}

TEST(MonoKeyboard, BadCreationTextsMakeNoRecordAndNoValueMakesNan) {
  // The refused texts have a channel above 16, a rate that is not a number, an infinite bend
  // range, too few fields, nothing at all, and a brace in place of the name.
  for (const char* text : {"44100 1 1 17 k", "nan 1 1 0 k", "44100 1 inf 0 k", "44100 1 1", "",
                           "44100 1 1 0 {"}) {
    EXPECT_EQ(create_keyboard(text), nullptr) << text;
    EXPECT_EQ(create_vkeyboard(text), nullptr) << text;
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float value : {-1e30f, 0.0f, 127.0f, 1e30f, nan, inf, -inf}) {
    auto k = vkeyboard("44100 1 9 0 mono");
    for (int id : {kMonoKeyboardFrameTimeId, kKeyboardStretchId, kKeyboardErrorId,
                   kKeyboardVelocityCurveId})
      k->rig.setFloat(id, value);
    k->call({note_on(0, 127, 1), note_on(5, 1, 127), wheel(9, 0)}, 1024);
    EXPECT_TRUE(all_finite(k->everything())) << value;
    EXPECT_EQ(count_denormals(k->everything()), 0) << value;
  }
}

TEST(MonoKeyboard, TheBlockPathAllocatesNothing) {
  auto k = vkeyboard();
  AllocationCounter counter;
  for (int call = 0; call < 4; ++call) {
    midi_state_clear_block(k->state);
    for (int n = 0; n < 8; ++n) midi_state_add_event(k->state, 90 * n, 0x90, 48 + n, 90);
    k->record()->special_request(k->record(), kCapabilityMidiIn, k->state, 0);
    // The record is driven directly because the rig's render appends to its tracks, and that
    // growth would be counted. Eight different keys per block also exercise the case of a full key
    // table.
    k->record()->process(k->record(), 1024);
  }
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
