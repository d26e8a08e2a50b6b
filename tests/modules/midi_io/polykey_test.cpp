// The polyphonic keyboards `polyvkey` and `polykey`: pitch scale, gate gaps on new, re-struck and
// stolen voices, the velocity curve, all-notes-off and reset, the pitch-wheel ramp, channels,
// parameters, state text, bad input and an audio path that never allocates.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "modular/time_saver.h"
#include "modules/midi_io/polykey.h"
#include "platform/random15.h"
#include "tests/support/allocation_counter.h"
#include "tests/modules/midi_io/keyboard_rig.h"
#include "tests/support/signal.h"

namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The head holds sample rate, channel handling, bend range and channel; the voice count and the
// name are added behind it. Each voice has three outputs, hence the 3.
std::unique_ptr<KeyboardRig> polyvkey(int voices = 4, const char* head = "44100 1 1 0") {
  const std::string text = std::string(head) + " " + std::to_string(voices) + " keys";
  return std::make_unique<KeyboardRig>(create_polyvkey(text.c_str()), 3);
}

// Pitch is (note - 60) / 12 times the stretch. MIDI value 127 stretches by 1 + 0.02 x 63 / 64 =
// 1.0196875, and 0 gives 1 - 0.02 = 0.98, so key 48 lands on -0.98 instead of -1.
TEST(Polyvkey, PitchIsInOctavesFromMiddleC) {
  const struct {
    int note;
    int stretch;  // MIDI value of parameter 2
    float pitch;
  } cases[] = {{60, 64, 0.0f},        {72, 64, 1.0f},       {48, 64, -1.0f},
               {61, 64, 1.0f / 12},   {127, 64, 67.0f / 12}, {72, 127, 1.0196875f},
               {48, 0, -0.98f}};
  for (const auto& c : cases) {
    auto k = polyvkey();
    k->rig.setInt(kKeyboardStretchId, c.stretch);
    k->call({note_on(0, c.note)}, 64);
    EXPECT_FLOAT_EQ(k->lastPitch(0), c.pitch) << c.note << " stretch " << c.stretch;
  }
}

TEST(Polyvkey, ANewNoteHoldsItsGateLowForSixteenFrames) {
  auto k = polyvkey();
  // Chunks are 1024 frames, so the note falls on frame 76 of the second one. A keyboard that lost
  // the chunk's offset would place it at the wrong frame.
  k->call({note_on(1100, 67)}, 2048);  // in the second chunk of the call
  const auto& gate = k->gate(0);
  const auto& pitch = k->pitch(0);
  EXPECT_EQ(gate[1099], 0.0f);
  for (int t = 1100; t < 1116; ++t) EXPECT_EQ(gate[t], 0.0f) << t;
  EXPECT_EQ(gate[1116], 1.0f);
  EXPECT_EQ(gate[2047], 1.0f);
  EXPECT_EQ(pitch[1099], 0.0f);
  // The pitch moves at the note's own frame while the gate is still low, so it is settled when the
  // gate opens at 1116.
  EXPECT_FLOAT_EQ(pitch[1100], 7.0f / 12);
  EXPECT_EQ(k->gate(1)[2047], 0.0f);
}

// The second strike finds key 60 already on voice 0 and uses that voice again, although three
// others are free.
TEST(Polyvkey, AReStruckNoteKeepsItsVoiceAndGetsANewGap) {
  auto k = polyvkey();
  k->call({note_on(0, 60), note_on(300, 60)}, 1024);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 300, 316}));
  EXPECT_TRUE(edges(k->gate(1)).empty());
}

// With both voices busy the third note takes voice 0, the one struck first, and closes its gate
// for 16 frames. Voice 1 goes on undisturbed.
TEST(Polyvkey, AStolenVoiceShowsTheGapAndTheNewPitch) {
  auto k = polyvkey(2);
  k->call({note_on(0, 60), note_on(0, 64), note_on(500, 67)}, 1024);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{16, 500, 516}));  // the oldest voice
  EXPECT_EQ(edges(k->gate(1)), (std::vector<int>{16}));
  EXPECT_EQ(k->pitch(0)[499], 0.0f);
  EXPECT_FLOAT_EQ(k->pitch(0)[500], 7.0f / 12);
  EXPECT_FLOAT_EQ(k->lastPitch(1), 4.0f / 12);
  // The stolen note's release no longer reaches the voice that plays the new one.
  k->call({note_off(10, 60)}, 64);
  EXPECT_EQ(k->gate(0).back(), 1.0f);
}

// The result is (velocity / 128) raised to curve / 64. Value 127 gives the exponent 1.984375, 64
// gives 1 and so a straight line, and 0 gives the exponent 0, which makes any velocity 1.
TEST(Polyvkey, VelocityFollowsTheCurve) {
  const struct {
    int velocity;
    int curve;  // MIDI value of parameter 4; -1 keeps the default
    float expected;
  } cases[] = {{127, -1, 0.9921875f},
               {127, 127, std::pow(0.9921875f, 1.984375f)},
               {64, 64, 0.5f},
               {64, 0, 1.0f},
               {1, 127, std::pow(1.0f / 128, 1.984375f)}};
  for (const auto& c : cases) {
    auto k = polyvkey();
    if (c.curve >= 0) k->rig.setInt(kKeyboardVelocityCurveId, c.curve);
    k->call({note_on(0, 60, c.velocity)}, 64);
    EXPECT_FLOAT_EQ(k->velocity(0).back(), c.expected) << c.velocity << " " << c.curve;
  }
}

// Controller 123 sits at 200 but the gates are already low at frame 0, as it acts for the whole
// block. A note struck later in the block still plays, unlike on the monophonic keyboards: 67 at
// 300 opens its gate at 316.
TEST(Polyvkey, AllNotesOffClosesEveryGateAtTheBlockStart) {
  auto k = polyvkey(2);
  k->call({note_on(0, 60), note_on(0, 64)}, 512);
  k->rig.clearTracks();
  k->call({{200, 0xB0, 123, 0}, note_on(300, 67)}, 512);
  EXPECT_EQ(k->gate(1)[0], 0.0f);
  EXPECT_EQ(k->gate(0)[0], 0.0f);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{316}));  // the oldest, now free, plays 67
  EXPECT_FLOAT_EQ(k->lastPitch(0), 7.0f / 12);
}

// Both gates are open when the reset comes. At the next block they are low from its first frame,
// and voice 0 is the first to be given out again.
TEST(Polyvkey, AResetSilencesTheVoicesAtTheNextBlock) {
  auto k = polyvkey(2);
  k->call({note_on(0, 60), note_on(0, 64)}, 256);
  ModuleRecord* record = k->record();
  record->reset(record);
  k->rig.clearTracks();
  k->call({note_on(100, 72)}, 256);
  EXPECT_EQ(k->gate(1)[0], 0.0f);
  EXPECT_EQ(edges(k->gate(0)), (std::vector<int>{116}));
  EXPECT_FLOAT_EQ(k->lastPitch(0), 1.0f);
}

// A written phrase, and a dense one whose notes steal voices, re-strike held ones and share
// frames, cut into calls of many sizes (single frames among them).
TEST(Polyvkey, OutputsDoNotDependOnHowTheCallsAreCut) {
  std::vector<MidiInput> dense;
  // The fixed seed makes the phrase the same on each run, so a failure can be repeated.
  Random15 random(9);
  // Steps of 0 to 39 frames let several events share a frame. Seven keys on three voices, with two
  // strikes for each release on average, force steals and re-strikes.
  for (unsigned time = 0; time < 2900; time += random.next() % 40) {
    const int note = 60 + random.next() % 7;
    dense.push_back(random.next() % 3 ? note_on(time, note, 1 + random.next() % 127)
                                      : note_off(time, note));
  }
  const std::vector<std::vector<MidiInput>> phrases = {
      {note_on(5, 60), note_on(40, 64), note_off(700, 60), note_on(1500, 67), note_on(1500, 72),
       note_off(2100, 64), note_on(2101, 64)},
      dense};
  for (const auto& phrase : phrases) {
    auto whole = polyvkey(3);
    whole->play(phrase, 3000, 1024);
    auto cut = polyvkey(3);
    int start = 0;
    // The two parameter ids stand here for their plain values, 3 and 2 frames. With them the sizes
    // add up to 3000, which the ASSERT after the loop checks, since a different length would make
    // the comparison meaningless.
    for (int size : {100, 700, 1024, 50, kKeyboardErrorId, 1, 1, kKeyboardStretchId, 1000, 119}) {
      cut->call(events_of_call(phrase, start, size), size, size);
      start += size;
    }
    ASSERT_EQ(start, 3000);
    for (int v = 0; v < 3; ++v) {
      // The comparison is exact, not approximate: gate gaps and pitch changes have to land on the
      // same frames even when a call of a single frame cuts through a gap.
      EXPECT_EQ(cut->gate(v), whole->gate(v)) << v;
      EXPECT_EQ(cut->pitch(v), whole->pitch(v)) << v;
      EXPECT_EQ(cut->velocity(v), whole->velocity(v)) << v;
    }
  }
}

// The offset rises in a straight line, target x t / 800 at frame t, and must hit the target
// exactly at 800. The target is 8191 / 8192 because the wheel's centre is 8192 and its top 16383.
TEST(Polyvkey, TheWheelRampsToItsTargetInEightHundredFrames) {
  auto k = polyvkey();
  k->call({note_on(0, 60)}, 64);
  k->rig.clearTracks();
  k->call({wheel(0, 16383)}, 1024);
  const float target = 8191.0f / 8192.0f;
  const auto& pitch = k->pitch(0);
  EXPECT_EQ(pitch[0], 0.0f);
  EXPECT_NEAR(pitch[400], target / 2, 1e-5);
  EXPECT_NEAR(pitch[799], target * 799 / 800, 1e-5);
  EXPECT_EQ(pitch[800], target);
  EXPECT_EQ(pitch[1023], target);
  EXPECT_EQ(k->pitch(3)[1023], target);  // idle voices move too
  // Back at the centre the offset returns to exactly 0 and stays there.
  k->rig.clearTracks();
  k->call({wheel(0, 8192)}, 1024);
  // A further block without events shows that the offset does not drift away from 0 once it is
  // back.
  k->call({}, 1024);
  EXPECT_EQ(k->pitch(0)[800], 0.0f);
  EXPECT_EQ(k->lastPitch(0), 0.0f);
}

// Each call aims a fresh 800-frame ramp at the target from the present offset. A call of 256
// frames therefore covers 256 / 800 = 0.32 of what is left, and the offset nears the target by
// ever smaller steps instead of arriving after 800 frames.
TEST(Polyvkey, ShortBlocksRestartTheRampFromWhereTheOffsetStands) {
  auto k = polyvkey(2, "44100 1 5 0");  // a range beyond 2 octaves is held to 2
  k->call({note_on(0, 60)}, 64);
  k->rig.clearTracks();
  k->play({wheel(0, 16383)}, 256 * 6, 256);
  const double target = 2.0 * 8191 / 8192;
  for (int block = 1; block < 6; ++block) {
    // What remains is multiplied by 0.68 per block: 0.68 of the target after one, about 0.46 after
    // two.
    const double remaining = target * std::pow(1.0 - 256.0 / 800.0, block);
    EXPECT_NEAR(k->pitch(0)[256 * block], target - remaining, 1e-4) << block;
  }
}

TEST(Polyvkey, DataBytesAboveSevenBitsAreMasked) {
  auto k = polyvkey();
  midi_state_clear_block(k->state);
  // The note is written straight into the channel's list so that the raw bytes reach the keyboard
  // and its own masking is tested. 200 - 128 = 72 and 255 - 128 = 127.
  t_midi_channel* channel = midi_state_get_channel(k->state, 0);
  channel->notes[channel->note_count++] = t_midi_note{3, 200, 255};  // 72 at velocity 127
  k->record()->special_request(k->record(), kCapabilityMidiIn, k->state, 0);
  k->rig.render(64, 64, nullptr);
  EXPECT_FLOAT_EQ(k->lastPitch(0), 1.0f);
  EXPECT_FLOAT_EQ(k->velocity(0).back(), 0.9921875f);
}

TEST(Polyvkey, WithoutAMidiStateTheOutputsAreSilent) {
  RecordRig rig(create_polyvkey("44100 1 1 0 2 keys"));
  // The outputs start at 5, so zeros on the tracks prove that the keyboard wrote them. The six
  // outputs are two voices times gate, pitch and velocity.
  for (int n = 1; n <= 6; ++n) rig.output(n)[0] = 5.0f;
  rig.render(128, 128, nullptr);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(peak_level(rig.track(n)), 0.0) << n;
}

TEST(Polykey, WritesGateAndPitchAndLeavesTheLastThirdAlone) {
  KeyboardRig k(create_polykey("44100 1 1 0 3 keys"), 2);
  // The record has three outputs per voice although this class fills two, so for three voices
  // outputs 7 to 9 exist but keep the 7 put into them below.
  ASSERT_EQ(k.record()->output_count, 9);
  for (int n = 7; n <= 9; ++n) k.rig.output(n)[0] = 7.0f;
  k.call({note_on(0, 60), note_on(0, 72), note_on(0, 84)}, 64);
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(k.gate(v).back(), 1.0f) << v;
    EXPECT_FLOAT_EQ(k.lastPitch(v), static_cast<float>(v)) << v;
  }
  for (int n = 7; n <= 9; ++n) EXPECT_EQ(k.rig.track(n)[0], 7.0f) << n;
  EXPECT_EQ(k.rig.get(kKeyboardVelocityCurveId).kind, 0);  // no velocity curve
  int answer = 0;
  k.rig.get(kKeyboardVelocityCurveId, &answer);
  EXPECT_EQ(answer, 1);
}

TEST(Polyvkey, BadCreationTextsMakeNoRecord) {
  // The limits shown are 1 to 32 voices, channels 0 to 16, a finite bend range and a sample rate
  // that is neither below 8000 by as little as one nor as large as 1e13. Missing fields and a
  // brace as the name are refused too.
  const char* refused[] = {"44100 1 1 0 0 keys", "44100 1 1 0 33 keys", "44100 1 1 17 2 keys",
                           "44100 1 1 -1 2 keys", "nan 1 1 0 2 keys",   "0 1 1 0 2 keys",
                           "44100 1 inf 0 2 keys", "44100 1 1 0",        "",
                           "7999 1 1 0 2 keys",    "1e13 1 1 0 2 keys",  "44100 1 1 0 2 {"};
  for (const char* text : refused) {
    EXPECT_EQ(create_polyvkey(text), nullptr) << text;
    EXPECT_EQ(create_polykey(text), nullptr) << text;
    EXPECT_EQ(create_itpolyvkey(text), nullptr) << text;
  }
  // These texts sit exactly on the limits, and the last one shows that the name may be left out.
  // With a single voice the second note also has to steal.
  for (const char* text : {"44100 1 1 0 1 keys", "44100 1 1 0 32 keys", "44100 1 1 16 2"}) {
    ModuleRecord* record = create_polyvkey(text);
    ASSERT_NE(record, nullptr) << text;
    KeyboardRig k(record, 3);
    k.call({note_on(0, 60), note_on(1, 62)}, 64);
    EXPECT_TRUE(all_finite(k.everything()));
  }
}

TEST(Polyvkey, NoMessageValueMakesAnOutputNanOrDenormal) {
  const float values[] = {-1e30f, -5.0f, 0.0f, 0.5f, 63.5f, 127.0f, 128.0f, 1e30f, kNan, kInf, -kInf};
  for (float value : values) {
    auto k = polyvkey();
    for (int id : {kKeyboardStretchId, kKeyboardErrorId, kKeyboardVelocityCurveId})
      k->rig.setFloat(id, value);
    k->call({note_on(0, 127, 1), note_on(0, 0, 127), note_on(0, 60, 64), wheel(10, 16383)}, 1024);
    EXPECT_TRUE(all_finite(k->everything())) << value;
    EXPECT_EQ(count_denormals(k->everything()), 0) << value;
    // Key 127 at the largest stretch is about 5.69 octaves, and the wheel adds just under 1.
    // Staying below 7 means that even huge values were held to the knobs' ranges.
    EXPECT_LT(std::fabs(k->lastPitch(0)), 7.0f) << value;
  }
  auto k = polyvkey();
  for (int id : {kKeyboardStretchId, kKeyboardErrorId, kKeyboardVelocityCurveId}) {
    // Both ends of int are sent so that arithmetic on the value before it is limited would have
    // its chance to overflow.
    k->rig.setInt(id, INT_MIN);
    k->rig.setInt(id, INT_MAX);
  }
  k->call({note_on(0, 1, 1)}, 64);
  EXPECT_EQ(count_denormals(k->everything()), 0);
}

TEST(Polyvkey, GetThenSetChangesNothing) {
  auto k = polyvkey();
  const struct {
    int id, defaultMidi;
  } parameters[] = {{2, 64}, {3, 0}, {4, 64}};
  for (const auto& p : parameters) EXPECT_EQ(k->rig.get(p.id).value.as_int, p.defaultMidi) << p.id;
  for (int midi : {0, 17, 64, 100, 127}) {
    for (const auto& p : parameters) {
      k->rig.setInt(p.id, midi);
      const std::string before = k->rig.saveState();
      // The message from get goes back unchanged. It must carry the MIDI value as an int, kind 1,
      // and leave the state text as it was, or each save and reload through a host could shift the
      // setting.
      t_parameter_message message = k->rig.get(p.id);
      EXPECT_EQ(message.kind, 1);
      EXPECT_EQ(message.value.as_int, midi) << p.id;
      k->record()->set_parameter(k->record(), &message);
      EXPECT_EQ(k->rig.saveState(), before) << p.id << " at " << midi;
    }
  }
  int answer = 0;
  k->rig.get(5, &answer);
  EXPECT_EQ(answer, 1);
  k->rig.sendOwnedText(kKeyboardStretchId, "text");  // released by the keyboard, nothing changes
  // The reading is 127 because that was the last value sent in the loop above, which shows the
  // text message left it alone.
  EXPECT_EQ(k->rig.get(kKeyboardStretchId).value.as_int, 127);
}

TEST(Polyvkey, StateTextRoundTripsAndReportsTheParameters) {
  auto k = polyvkey();
  k->rig.setInt(kKeyboardStretchId, 127);
  k->rig.setInt(kKeyboardErrorId, 127);
  k->rig.setInt(kKeyboardVelocityCurveId, 32);
  const std::string text = k->rig.saveState();
  EXPECT_EQ(text,
            "   stretch           1.01969\n"
            "   error             0.02\n"
            "   velocity_curve    0.5\n");
  auto loaded = polyvkey();
  RecordingWriter writer;
  // The writer is attached before the load, so it records the reports the load sends: one per
  // parameter, in the order of the state text. The curve's 0.5 is reported as MIDI value 32.
  report_to(loaded->rig, writer);
  ASSERT_EQ(loaded->rig.loadState(text + "}"), 0);
  EXPECT_EQ(loaded->rig.saveState(), text);
  ASSERT_EQ(writer.reports.size(), 3u);
  EXPECT_EQ(writer.reports[0].parameterId, kKeyboardStretchId);
  EXPECT_EQ(writer.reports[2].parameterId, kKeyboardVelocityCurveId);
  EXPECT_EQ(writer.lastInt(kKeyboardVelocityCurveId), 32);

  KeyboardRig polykey(create_polykey("44100 1 1 0 2 keys"), 2);
  EXPECT_EQ(polykey.rig.saveState(), "   stretch           1\n   error             0\n");
}

TEST(Polyvkey, DamagedStateTextsAreHeldOrRefused) {
  auto k = polyvkey();
  // One text mixes the cases: values that are not finite leave the defaults in place, a curve of
  // 100 is held to the largest value, and the unknown name foo is passed over with its number. The
  // load still succeeds.
  EXPECT_EQ(k->rig.loadState("stretch nan error inf velocity_curve 100 foo 3 }"), 0);
  EXPECT_EQ(k->rig.get(kKeyboardStretchId).value.as_int, 64);  // not a number: refused
  EXPECT_EQ(k->rig.get(kKeyboardErrorId).value.as_int, 0);
  EXPECT_EQ(k->rig.get(kKeyboardVelocityCurveId).value.as_int, 127);  // held to the knob's end
  // Finite values out of range are held to the nearest end, and the names may come in another
  // order than the one used for saving.
  EXPECT_EQ(k->rig.loadState("error -4 stretch 2 }"), 0);
  EXPECT_EQ(k->rig.get(kKeyboardErrorId).value.as_int, 0);
  EXPECT_EQ(k->rig.get(kKeyboardStretchId).value.as_int, 127);
  // Without the closing brace the load fails even though the value itself is good.
  EXPECT_EQ(k->rig.loadState("stretch 1.01"), -1);
  EXPECT_EQ(k->rig.loadState("stretch"), -1);
}

// Channel 0 with handling 1, and channel 1 with handling 0, follow the channel selected in the
// state. The other rows stay on the channel they were created with. Before a state is handed over,
// a keyboard that follows answers 1.
TEST(Polyvkey, TheCreationTextsChannelDecidesWhatItFollows) {
  const struct {
    int handling, channel;
    int answer;       // supports-request for code 0, before and after the state is handed over
    int following;    // after request 0 with the third channel selected
  } cases[] = {{1, 0, 1, 3}, {1, 1, 1, 1}, {0, 1, 1, 3}, {0, 5, 5, 5}, {1, 16, 16, 16}};
  for (const auto& c : cases) {
    const std::string text = "44100 " + std::to_string(c.handling) + " 1 " +
                             std::to_string(c.channel) + " 2 keys";
    KeyboardRig k(create_polyvkey(text.c_str()), 3);
    ModuleRecord* record = k.record();
    EXPECT_EQ(record->supports_request(record, kCapabilityMidiIn), c.answer) << text;
    // The state counts channels from 0, so 2 selects the third, which the record reports as 3.
    midi_state_select_channel(k.state, 2);
    k.call({}, 16);
    EXPECT_EQ(record->supports_request(record, kCapabilityMidiIn), c.following) << text;
    EXPECT_EQ(record->get_midi_channel(record), c.following) << text;
    midi_state_set_omni(k.state, 1);
    k.call({}, 16);
    EXPECT_EQ(record->supports_request(record, kCapabilityMidiIn),
              c.following == 3 && c.answer == 1 ? 17 : c.following);
  }
}

TEST(Polyvkey, SettingTheChannelMovesItsUseAndItsNotes) {
  KeyboardRig k(create_polyvkey("44100 1 1 1 2 keys"), 3);
  ModuleRecord* record = k.record();
  // This adds a use of channel 1 beside the keyboard's own, so the count must fall by exactly one
  // when the keyboard moves, and the other use remains.
  midi_state_use_channel(k.state, 0);
  k.call({}, 16);
  const int before = k.state->use_counts[0];
  EXPECT_EQ(record->set_midi_channel(record, 3), 0);
  EXPECT_EQ(record->get_midi_channel(record), 3);
  EXPECT_EQ(k.state->use_counts[0], before - 1);
  EXPECT_EQ(k.state->use_counts[2], 1);
  // Both channels strike at the same frame. Voice 0 playing 72 and voice 1 staying silent show
  // that channel 1 is no longer heard.
  k.call({{0, 0x90, 60, 100}, {0, 0x92, 72, 100}}, 64);
  EXPECT_FLOAT_EQ(k.lastPitch(0), 1.0f);
  EXPECT_EQ(k.gate(1).back(), 0.0f);
  EXPECT_EQ(record->set_midi_channel(record, 40), 0);  // no such channel: nothing moves
  EXPECT_EQ(record->get_midi_channel(record), 3);
}

TEST(Polyvkey, ANoteWakesItsVoicesTimeSaverGroup) {
  TimeSaverChain mono{100, 0.001f, 0, false, nullptr, 0, nullptr};
  // One group per voice, all tied to the same counter, with the mono chain beside them. The vector
  // has its final size here, so the pointer the counter takes to its data stays valid.
  std::vector<TimeSaverChain> groups(4, TimeSaverChain{50, 0.001f, 0, false, nullptr, 0, nullptr});
  TimeSaverCounter counter{groups.data(), 0, 4, &mono};
  for (TimeSaverChain& group : groups) group.counter = &counter;
  auto k = polyvkey();
  ModuleRecord* record = k->record();
  EXPECT_EQ(record->supports_request(record, kCapabilityPolyCpuTimeSaver), 0);
  ASSERT_EQ(record->special_request(record, kCapabilityPolyCpuTimeSaver, &counter), 1);
  // 60 goes to voice 0 and 64 to voice 1, so groups 0 and 1 wake along with the mono chain. Group
  // 2 has had no note and stays asleep; the release at 9 does not put group 0 back to sleep.
  k->call({note_on(0, 60), note_on(5, 64), note_off(9, 60)}, 64);
  EXPECT_TRUE(groups[0].active);
  EXPECT_TRUE(groups[1].active);
  EXPECT_FALSE(groups[2].active);
  EXPECT_TRUE(mono.active);
}

TEST(Polyvkey, TheBlockPathAllocatesNothing) {
  for (auto create : {create_polyvkey, create_polykey, create_itpolyvkey}) {
    RecordRig rig(create("44100 1 1 0 8 keys"));
    ModuleRecord* record = rig.record();
    t_midi_state* state = create_midi_state();
    rig.setInt(kItTuningOnOffId, 1);  // the in-tune keyboard retunes and sings with vibrato
    rig.setInt(kItVibratoOnOffId, 1);
    // Counting begins after the record, the state and the parameters are set up, as those steps
    // may allocate.
    AllocationCounter counter;
    for (int call = 0; call < 4; ++call) {
      midi_state_clear_block(state);
      // Twelve keys on eight voices make the later ones steal, so that path is covered too. The
      // wheel at 700 adds a bend ramp.
      for (int n = 0; n < 12; ++n) midi_state_add_event(state, 50 * n, 0x90, 48 + 3 * n, 90);
      midi_state_add_event(state, 700, 0xE0, 0, 100);
      record->special_request(record, kCapabilityMidiIn, state, 0);
      record->process(record, 1024);
      // The second call comes without a new request and with another length, which covers the path
      // that reads on in the same state.
      record->process(record, 300);
    }
    EXPECT_EQ(counter.count(), 0u) << record->type_key;
    free_midi_state(state);
  }
}

}  // namespace
