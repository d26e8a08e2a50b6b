// Constant-power mix, modulation matrix amount and the MIDI-inverting view.
#include "parameters/mix_parameters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
// Gain of one side when the mix stands fully on it; the other side is then 0. kHalf is the gain of
// both sides at mix 0.5.
constexpr float kFull = 0.974309f;
constexpr float kHalf = 0.852521f;

// The maximum caps the mix and also sets what MIDI 127 means. The 44 is the ramp length, which
// shows up as the remaining count after a set.
ConstantPowerMixParameter mix_with_maximum(float maximum) {
  ConstantPowerMixParameter p;
  p.init(2, 0.0f, maximum, 44, "mix");
  return p;
}

// byMidi picks the setter that receives set; the other fields are the readings expected
// afterwards.
struct MixCase {
  float maximum;
  bool byMidi;
  float set;
  float mix, first, second, midi;
};

TEST(ConstantPowerMix, GainsFollowTheCrossfade) {
  // With maximum 0.5, setValue(0.8) stops at mix 0.5, and that reads as MIDI 127 because it is the
  // top of this range. With maximum 1 the same mix is the centre and reads as 64, not 63.5. Huge
  // MIDI values of either sign stop at the ends.
  const MixCase cases[] = {
      {0.5f, true, 127.0f, 0.5f, kHalf, kHalf, 127.0f},
      {0.5f, true, 3.4e38f, 0.5f, kHalf, kHalf, 127.0f},
      {1.0f, true, -1e30f, 0.0f, kFull, 0.0f, 0.0f},
      {0.5f, false, 0.8f, 0.5f, kHalf, kHalf, 127.0f},
      {1.0f, false, 0.5f, 0.5f, kHalf, kHalf, 64.0f},
      {1.0f, true, 64.0f, 0.5f, kHalf, kHalf, 64.0f},
      {1.0f, false, 1.0f, 1.0f, 0.0f, kFull, 127.0f},
      {1.0f, false, -0.3f, 0.0f, kFull, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    ConstantPowerMixParameter p = mix_with_maximum(c.maximum);
    if (c.byMidi) p.setMidi(c.set); else p.setValue(c.set);
    EXPECT_FLOAT_EQ(p.mix, c.mix) << c.set;
    // The targets are compared because the current gains are still ramping right after a set.
    EXPECT_NEAR(p.firstGain.target, c.first, 1e-6f) << c.set;
    EXPECT_NEAR(p.secondGain.target, c.second, 1e-6f) << c.set;
    EXPECT_FLOAT_EQ(p.getMidi(), c.midi) << c.set;
  }
}

TEST(ConstantPowerMix, StartsWithoutAGlideAndRampsOnSets) {
  ConstantPowerMixParameter p = mix_with_maximum(1.0f);
  // After init the current gains already equal their targets, so the first block does not fade in
  // from silence.
  EXPECT_NEAR(p.firstGain.current, kFull, 1e-6f);
  EXPECT_EQ(p.secondGain.current, 0.0f);
  EXPECT_EQ(p.firstGain.remaining, 0);
  p.setValue(0.5f);
  EXPECT_EQ(p.secondGain.remaining, 44);
  EXPECT_EQ(p.getSmoothedValueCount(), 2);
  EXPECT_EQ(p.getSmoothedValue(0), &p.firstGain);
  // An index past the last smoothed value gives the second gain instead of reading out of bounds.
  EXPECT_EQ(p.getSmoothedValue(5), &p.secondGain);
}

TEST(ConstantPowerMix, MidiIntegerSnapsToTheCentre) {
  ConstantPowerMixParameter p = mix_with_maximum(1.0f);
  p.setMidi(63.7f);
  EXPECT_EQ(p.getMidiInt(), 64);
  // A NaN must not get into the mix or the gains: afterwards the mix is exactly 0.5 and the gain
  // target is a finite number.
  p.setMidi(std::nanf(""));
  EXPECT_EQ(p.mix, 0.5f);
  EXPECT_NEAR(p.firstGain.target, kHalf, 1e-6f);
}

TEST(ConstantPowerMix, TextsAndLoadedMixInForceAtOnce) {
  ConstantPowerMixParameter p = mix_with_maximum(1.0f);
  p.setValue(0.25f);
  EXPECT_EQ(p.getDisplayText(), "25%");
  EXPECT_EQ(p.getStateText(), "0.25");
  ConstantPowerMixParameter loaded = mix_with_maximum(1.0f);
  loaded.setStateText(p.getStateText());
  // Loading a state skips the ramp that setValue starts: nothing remains, and the current gain is
  // already the one the saved parameter was heading for.
  EXPECT_EQ(loaded.firstGain.remaining, 0);
  EXPECT_EQ(loaded.secondGain.current, p.secondGain.target);
  loaded.setStateText("nan");
  EXPECT_EQ(loaded.mix, 0.25f);
}

struct MatrixCase {
  bool byMidi;
  float set;
  float value, midi;
};

TEST(ModulationMatrix, BipolarAroundMidiCentre) {
  // The range is -10 to 10 with zero at MIDI 63.5. For -5 the position is (-5 + 10) / 20 = 0.25,
  // and 0.25 * 127 = 31.75.
  const MatrixCase cases[] = {
      {true, 0.0f, -10.0f, 0.0f},  {true, 127.0f, 10.0f, 127.0f}, {true, 63.5f, 0.0f, 63.5f},
      {true, 300.0f, 10.0f, 127.0f}, {false, 20.0f, 10.0f, 127.0f}, {false, -5.0f, -5.0f, 31.75f},
  };
  for (const auto& c : cases) {
    ModulationMatrixParameter<10> p;
    if (c.byMidi) p.setMidi(c.set); else p.setValue(c.set);
    EXPECT_NEAR(p.getValue(), c.value, 1e-5f) << c.set;
    EXPECT_NEAR(p.getMidi(), c.midi, 1e-4f) << c.set;
    EXPECT_EQ(p.getUnit(), 22);
  }
  ModulationMatrixParameter<10> p;
  // An infinite state text is ignored, so the value stays at its initial 0.
  p.setStateText("inf");
  EXPECT_EQ(p.getValue(), 0.0f);
}

TEST(OctalInverter, TurnsTheMidiScaleOver) {
  auto* knob = new Parameter_T<LinearDriver, ParameterFloatValue>;
  knob->init(11, 0.0f, 1.0f, 0.0f, "tone", parameter_unit::Number);
  knob->setMidiInt(100);
  OctalInverterParameter inverted(knob, true);
  // The view reads 127 minus the knob's MIDI value: 127 - 100 = 27.
  EXPECT_EQ(inverted.getMidi(), 27.0f);
  EXPECT_EQ(inverted.getMidiInt(), 27);
  EXPECT_EQ(inverted.getId(), 11);
  EXPECT_STREQ(inverted.getName(), "tone");
  inverted.setMidi(0.0f);
  EXPECT_EQ(knob->getMidi(), 127.0f);
  // The state text is the knob's own, not turned over, so saving through the view or through the
  // knob gives the same text.
  EXPECT_EQ(inverted.getStateText(), knob->getStateText());
  EXPECT_EQ(inverted.getUnit(), 1);

  std::unique_ptr<Parameter> copy(inverted.cloneAs(12, "copy"));
  // The copy works on a knob of its own: setting it to 27 leaves the original at 127.
  copy->setMidiInt(27);
  EXPECT_EQ(copy->getMidiInt(), 27);
  EXPECT_EQ(copy->getId(), 12);
  EXPECT_EQ(knob->getMidi(), 127.0f);
}
}  // namespace
