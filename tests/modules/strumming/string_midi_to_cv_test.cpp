// The string MIDI-to-CV module's 42 signals, sample by sample: gates, triggers, pitch with
// intonation, bend and slide, vibrato, velocity, and the time-saver wake.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/time_saver.h"
#include "modules/strumming/string_midi_to_cv.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

using ToCv = DrevikMidiToCvModule;
constexpr int kFrames = 256;

class StringMidiToCv : public ::testing::Test {
protected:
  void SetUp() override {
    rig = std::make_unique<RecordRig>(StandardModuleBridge<ToCv>::create("44100 1024 c"));
    ASSERT_NE(rig->record(), nullptr);
    module = StandardModuleBridge<ToCv>::object(rig->record());
  }
  // Runs one block. Event times count from the start of that block, not from the start of the
  // test.
  void pass(const Events& in) {
    fill(rig->inputEvents(1), in);
    rig->process(kFrames);
  }
  // Outputs are numbered from 1, seven to a string: string 5 with signal 6 gives 5 * 7 + 6 + 1 =
  // 42, the last one.
  const float* signal(int s, int which) const { return rig->output(s * 7 + which + 1); }
  // Counts samples that are exactly 1, so a result of 1 proves both a single pulse and a width of
  // one sample.
  int pulses(int s, int which) const {
    int n = 0;
    for (int i = 0; i < kFrames; ++i) n += signal(s, which)[i] == 1.0f ? 1 : 0;
    return n;
  }

  std::unique_ptr<RecordRig> rig;
  ToCv* module = nullptr;
};

TEST_F(StringMidiToCv, NotesGatesAndTriggersLandOnTheirSample) {
  // Commands add the string index to a base number: 38 + 2 is the palm mute of string 2 and 32 its
  // pluck.
  pass({{0, 0xB6, 38 + 2, 0}, {10, 0x92, 57, 100}, {20, 0xB6, 32, 90}, {20, 0xB6, 32, 80},
        {50, 0x82, 57, 0}});
  const float* gate = signal(2, ToCv::kGate);
  EXPECT_EQ(gate[9], 0.0f);
  EXPECT_EQ(gate[10], 1.0f);
  EXPECT_EQ(gate[49], 1.0f);
  EXPECT_EQ(gate[50], 0.0f);
  const float* pluck = signal(2, ToCv::kPluck);
  EXPECT_EQ(pluck[20], 1.0f);
  EXPECT_EQ(pulses(2, ToCv::kPluck), 1);  // two plucks of one sample: one pulse
  const float* velocity = signal(2, ToCv::kVelocity);
  // Velocity first follows the note-on, then the later of the two plucks at sample 20, so 80 wins
  // over 90.
  EXPECT_FLOAT_EQ(velocity[15], 100.0f / 127);
  EXPECT_FLOAT_EQ(velocity[20], 80.0f / 127);
  // Fret 2 of the G string: two semitones down from 60 less a fret's intonation.
  EXPECT_FLOAT_EQ(signal(2, ToCv::kPitch)[30], (57 - 60) / 12.0f + 4.0f / 1200);
  // The palm command had the value 0 at sample 0 and the signal is still 1 at sample 30: the
  // command's number sets it, not its value, and it holds.
  EXPECT_EQ(signal(2, ToCv::kPalm)[30], 1.0f);
  EXPECT_EQ(pulses(2, ToCv::kLegato), 0);
  for (int s = 0; s < 6; ++s)
    if (s != 2) {
      EXPECT_EQ(signal(s, ToCv::kGate)[30], 0.0f);
    }
}

// A note-on by itself gives no pluck pulse. Value 0 is treated differently by the two commands:
// controller 30 still plucks, at velocity 0, while controller 44 gives no legato pulse.
TEST_F(StringMidiToCv, ANoteWithoutAPluckAndZeroCommands) {
  pass({{0, 0xB6, 38, 0}, {5, 0x90, 64, 70}, {40, 0xB6, 30, 0}, {60, 0xB6, 44, 0}});
  EXPECT_EQ(signal(0, ToCv::kPluck)[5], 0.0f);
  EXPECT_EQ(signal(0, ToCv::kPluck)[40], 1.0f);
  EXPECT_EQ(pulses(0, ToCv::kLegato), 0);
  EXPECT_EQ(signal(0, ToCv::kVelocity)[45], 0.0f);
  EXPECT_EQ(signal(0, ToCv::kPitch)[50], (64 - 60) / 12.0f);  // an open string: no intonation
}

TEST_F(StringMidiToCv, SlideModeStepsWholeSemitonesWithALegatoPulse) {
  rig->setInt(ToCv::kWheelModeId, ToCv::kSlide);
  rig->setInt(ToCv::kBendRangeId, 2);
  // Controller 53 names string 3 as the current one, which is the string the wheel slides.
  pass({{0, 0xB6, 53, 3}, {0, 0x93, 52, 90}});
  // A quarter of the range of 2 is half a semitone, not enough for a step, so slide stays 0.
  const int quarter = 8192 + 2048;  // bend 0.25
  pass({{10, 0xE6, quarter & 127, quarter >> 7}});
  EXPECT_EQ(module->string[3].slide, 0.0f);
  // 0.55 * 2 = 1.1 semitones, which gives one whole step. The 14-bit wheel value is sent low seven
  // bits first: 8192 + 4505 = 12697 becomes 25 and 99.
  const int more = 8192 + static_cast<int>(0.55 * 8191);
  pass({{10, 0xE6, more & 127, more >> 7}});
  EXPECT_EQ(module->string[3].slide, 1.0f);
  EXPECT_EQ(signal(3, ToCv::kLegato)[10], 1.0f);
  EXPECT_EQ(pulses(3, ToCv::kLegato), 1);
  // The step was not played by a key, so its pulse comes with a velocity of 8 in place of the
  // note's 90.
  EXPECT_FLOAT_EQ(signal(3, ToCv::kVelocity)[12], 8.0f / 127);
  EXPECT_NEAR(signal(3, ToCv::kPitch)[12], (52 - 60 + 1) / 12.0f, 0.003f);
}

TEST_F(StringMidiToCv, BendGlidesOnTheCurrentStringAndTremoloOnAll) {
  rig->setInt(ToCv::kBendRangeId, 2);
  pass({{0, 0x93, 52, 90}, {0, 0x94, 45, 90}, {0, 0xB6, 53, 3}, {0, 0xE6, 0x7F, 0x7F}});
  // The bend glides, so a further block is run before the settled value is read at its end.
  pass({});
  EXPECT_NEAR(signal(3, ToCv::kPitchMod)[kFrames - 1], 2.0f / 12, 1e-5f);
  EXPECT_EQ(signal(4, ToCv::kPitchMod)[kFrames - 1], 0.0f);
  // No new bend is sent: the keyswitch alone must spread the wheel's present position to string 4,
  // which was at 0 until now.
  pass({{0, 0x97, 15, 100}});  // keyswitch 15: tremolo bar on every string
  pass({});
  EXPECT_NEAR(signal(4, ToCv::kPitchMod)[kFrames - 1], 2.0f / 12, 1e-5f);
  // A pitch bend off the command channel changes nothing.
  pass({{0, 0xE0, 0, 0}});
  pass({});
  // Had it been obeyed, the bend of 0 on channel 1 would have pulled the string fully down instead
  // of leaving it two semitones up.
  EXPECT_NEAR(signal(3, ToCv::kPitchMod)[kFrames - 1], 2.0f / 12, 1e-5f);
}

// The bend's 5 ms glide ends inside the block of the wheel's move; the blocks after it hold the
// bent value on every sample, not that block's glide over again.
TEST_F(StringMidiToCv, ABendThatSettlesInsideABlockHoldsThereInTheBlocksAfter) {
  rig->setInt(ToCv::kBendRangeId, 2);
  rig->setInt(ToCv::kWheelModeId, ToCv::kTremoloBar);
  pass({{0, 0x91, 59, 90}});
  for (auto [wheel, bent] : {std::pair{0x7F, 2.0f / 12}, std::pair{0x40, 0.0f}}) {
    // 5 ms are about 220 frames, so a glide begun at frame 10 ends near 230, inside this block of
    // 256. The low byte must be 0 for the centre, as 0x40 * 128 = 8192.
    pass({{10, 0xE6, wheel == 0x40 ? 0 : 0x7F, static_cast<uint8_t>(wheel)}});
    for (int b = 0; b < 3; ++b) {
      pass({});
      // String 1 has a note and string 5 has none: the tremolo bar moves both.
      for (int s : {1, 5})
        for (int i = 0; i < kFrames; ++i)
          ASSERT_NEAR(signal(s, ToCv::kPitchMod)[i], bent, 1e-6f) << s << " " << b << " " << i;
    }
  }
}

TEST_F(StringMidiToCv, VibratoFollowsTheWheelButSparesOpenStrings) {
  rig->setPhysical(ToCv::kVibratoDepthId, 0.5f);
  // 57 is fret 2 on string 2, while 64 is the open note of string 0, whose modulation must stay
  // exactly 0.
  pass({{0, 0x92, 57, 90}, {0, 0x90, 64, 90}, {0, 0xB6, 1, 127}});
  for (int b = 0; b < 4; ++b) pass({});  // the depth ramp settles
  float lo = 1, hi = -1;
  // Forty blocks are 10240 frames, and a cycle at 5 Hz takes 8820, so both the highest and the
  // lowest point are seen.
  for (int b = 0; b < 40; ++b) {  // more than a cycle at 5 Hz
    pass({});
    for (int i = 0; i < kFrames; ++i) {
      lo = std::min(lo, signal(2, ToCv::kPitchMod)[i]);
      hi = std::max(hi, signal(2, ToCv::kPitchMod)[i]);
      ASSERT_EQ(signal(0, ToCv::kPitchMod)[i], 0.0f);
      ASSERT_TRUE(std::isfinite(signal(2, ToCv::kPitchMod)[i]));
    }
  }
  EXPECT_NEAR(hi, 0.5f / 12, 0.003f);
  EXPECT_LT(lo, 0.0f);
  // A tenth of the depth is 0.05 semitone; the factor 0.11 leaves a little room below it.
  EXPECT_GT(lo, -0.5f / 12 * 0.11f);  // the downward half is a tenth as deep
}

TEST_F(StringMidiToCv, StateRoundTripsAndTheDisplayShowsFrets) {
  rig->setInt(ToCv::kBendRangeId, 12);
  rig->setPhysical(ToCv::kFineTuneId, 0.25f);
  const std::string text = rig->saveState();
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), text);
  RecordRig loaded(StandardModuleBridge<ToCv>::create("44100 1024 c"));
  ASSERT_EQ(loaded.loadState(text + "}"), 0);
  EXPECT_EQ(loaded.saveState(), text);
  pass({{0, 0x90, 65, 90}, {0, 0x91, 61, 90}, {0, 0x92, 57, 90}});
  // The display shows the note less the open string: 65 - 64 = 1, 61 - 59 = 2 and 57 - 55 = 2.
  // String 3 was given no note, so its 5 is not such a difference.
  EXPECT_EQ(module->fretDisplay[0].getMidiInt(), 1);
  EXPECT_EQ(module->fretDisplay[1].getMidiInt(), 2);
  EXPECT_EQ(module->fretDisplay[2].getMidiInt(), 2);
  EXPECT_EQ(module->fretDisplay[3].getMidiInt(), 5);
  EXPECT_EQ(module->lowestFret.getMidiInt(), 1);
}

}  // namespace
