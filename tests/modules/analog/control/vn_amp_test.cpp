// The vn_amp as heard: the constant-power pan law at the centre and both ends, the envelope
// depth applied twice, the pitch modulation, the control period and the glide over it (also of
// vn_amp_qm2), the level's bottom step meaning silence, on/off, the state text and wild inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/control/vn_amp.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

struct Inputs {
  float audio = 1.0f, pitch = 0.0f, env = 1.0f, lfo = 0.0f, pan_pitch = 0.0f, pan_env = 0.0f,
        pan_lfo = 0.0f;
};

void run(RecordRig& rig, int frames, const Inputs& in = {}) {
  const float values[] = {in.audio, in.pitch, in.env, in.lfo, in.pan_pitch, in.pan_env, in.pan_lfo};
  rig.clearTracks();
  rig.render(frames, 256, [&](int, int count) {
    for (int k = 1; k <= 7; ++k)
      for (int i = 0; i < count; ++i) rig.input(k)[i] = values[k - 1];
  });
}

// Level 1 at once (the reset ends the level's glide).
ModuleRecord* amp_at_unity(const char* text = "44100 1024 amp") {
  ModuleRecord* record = create_vn_amp(text);
  t_parameter_message message{};
  message.kind = kMessagePhysical;
  message.parameter_id = kVnAmpLevelId;
  message.value.as_float = 1.0f;
  record->set_parameter(record, &message);
  record->process(record, 0);
  record->reset(record);
  return record;
}

TEST(VnAmp, TheCentreGivesBothSidesTheQuarterTurnSine) {
  RecordRig rig(amp_at_unity());
  run(rig, 1000);
  EXPECT_EQ(rig.track(1)[0], 0.0f);
  for (int output : {1, 2}) EXPECT_NEAR(rig.track(output).back(), 0.7186f, 2e-4f);
  // Constant power: the squares add to about 1.
  const float l = rig.track(1).back(), r = rig.track(2).back();
  EXPECT_NEAR(l * l + r * r, 1.0f, 0.04f);
}

TEST(VnAmp, TheEndsOfThePanSendToOneSide) {
  struct Row {
    float pan, left, right;
  } rows[] = {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 1.0f}};
  for (const Row& row : rows) {
    RecordRig rig(amp_at_unity());
    rig.setPhysical(kVnAmpPanId, row.pan);
    run(rig, 100 * 41 + 300);
    EXPECT_NEAR(rig.track(1).back(), row.left, 0.016f) << row.pan;
    EXPECT_NEAR(rig.track(2).back(), row.right, 0.016f) << row.pan;
  }
}

TEST(VnAmp, GainsGlideOverOneControlPeriod) {
  struct Row {
    ModuleRecord* (*create)(const char*);
    const char* text;
    int period;
  } rows[] = {{create_vn_amp, "44100 1024 a", 100}, {create_vn_amp, "48000 1024 a", 108},
              {create_vn_amp_qm2, "44100 1024 a", 44}, {create_vn_amp_qm2, "48000 1024 a", 48}};
  for (const Row& row : rows) {
    RecordRig rig(row.create(row.text));
    rig.setPhysical(kVnAmpLevelId, 1.0f);
    rig.record()->process(rig.record(), 0);
    rig.record()->reset(rig.record());
    run(rig, 300);
    const std::vector<float>& left = rig.track(1);
    EXPECT_LT(left[row.period - 1], left[row.period]) << row.text;
    EXPECT_NEAR(left[row.period], 0.7186f, 2e-4f) << row.text;
    EXPECT_EQ(left[row.period], left[299]) << row.text;
    EXPECT_STREQ(rig.record()->type_key, "vn_amp");
    // Updates come every period + 1 frames: an envelope that halves after the second one is
    // heard only once the third has run.
    RecordRig halved(row.create(row.text));
    halved.setPhysical(kVnAmpLevelId, 1.0f);
    halved.record()->process(halved.record(), 0);
    halved.record()->reset(halved.record());
    const int third = 2 * (row.period + 1);
    halved.clearTracks();
    halved.render(third + 10, 256, [&](int offset, int count) {
      for (int k = 1; k <= 7; ++k)
        for (int i = 0; i < count; ++i)
          halved.input(k)[i] =
              k == 1 ? 1.0f : k == 3 ? (offset + i <= row.period + 1 ? 1.0f : 0.5f) : 0.0f;
    });
    const std::vector<float>& heard = halved.track(1);
    EXPECT_EQ(heard[third], heard[row.period]) << row.text;
    EXPECT_LT(heard[third + 1], heard[third]) << row.text;
  }
}

TEST(VnAmp, TheEnvelopeDepthActsTwiceAndThePitchLowersTheLevel) {
  RecordRig rig(amp_at_unity());
  rig.setPhysical(kVnAmpModEnvId, 0.5f);
  run(rig, 1000);
  EXPECT_NEAR(rig.track(1).back(), 0.25f * 0.7186f, 1e-4f);
  RecordRig pitch(amp_at_unity());
  pitch.setPhysical(kVnAmpModKbdId, 1.0f);
  Inputs up;
  up.pitch = 1.0f;
  run(pitch, 1000, up);
  EXPECT_NEAR(pitch.track(1).back(), std::exp(-1.0f) * 0.7186f, 1e-4f);
  pitch.setInt(kVnAmpModKbdInvId, 1);  // inverted: the pitch raises it
  run(pitch, 1000, up);
  EXPECT_NEAR(pitch.track(1).back(), std::exp(1.0f) * 0.7186f, 1e-3f);
}

TEST(VnAmp, TheLevelsBottomStepGlidesToSilenceAndANewRecordIsSilent) {
  RecordRig fresh(create_vn_amp("44100 1024 a"));
  run(fresh, 5000);
  for (float x : fresh.track(1)) ASSERT_EQ(x, 0.0f);
  fresh.record()->reset(fresh.record());
  run(fresh, 500);
  for (float x : fresh.track(2)) ASSERT_EQ(x, 0.0f);

  RecordRig rig(amp_at_unity());
  run(rig, 500);
  rig.setInt(kVnAmpLevelId, 0);
  run(rig, 101 * 42);
  EXPECT_GT(rig.track(1)[1000], 0.0f);
  EXPECT_EQ(rig.track(1).back(), 0.0f);
}

// A level of 0 lies below the driver's minimum 0.01, where its MIDI reading has no logarithm:
// from a state text it is held to the minimum, set as a value it reads finite; both are silent.
TEST(VnAmp, ALevelOfZeroReadsAFiniteStepAndIsSilent) {
  RecordRig loaded(create_vn_amp("44100 1024 a"));
  ASSERT_EQ(loaded.loadState("level 0 }"), 0);
  EXPECT_EQ(loaded.get(kVnAmpLevelId).value.as_float, 0.0f);
  EXPECT_EQ(loaded.saveState().rfind("   on_off 1\n   level 0.01\n", 0), 0u);
  RecordRig set(amp_at_unity());
  set.setPhysical(kVnAmpLevelId, 0.0f);
  const float midi = set.get(kVnAmpLevelId).value.as_float;
  EXPECT_TRUE(std::isfinite(midi));
  EXPECT_LE(midi, 0.0f);
  for (RecordRig* rig : {&loaded, &set}) {
    run(*rig, 101 * 45);
    EXPECT_EQ(rig->track(1).back(), 0.0f);
    EXPECT_EQ(rig->track(2).back(), 0.0f);
  }
}

TEST(VnAmp, OffWritesZerosOnce) {
  RecordRig rig(amp_at_unity());
  rig.setInt(kOnOffParameterId, 0);
  run(rig, 600);
  for (float x : rig.track(1)) ASSERT_EQ(x, 0.0f);
  rig.output(1)[0] = 5.0f;
  rig.process(256);
  EXPECT_EQ(rig.output(1)[0], 5.0f);  // already zero for this block length
}

TEST(VnAmp, StateTextRoundTripsAndGetThenSetChangesNothing) {
  RecordRig rig(create_vn_amp("44100 1024 a"));
  rig.setPhysical(kVnAmpPanId, 0.25f);
  rig.setInt(kVnAmpPanModLfoInvId, 1);
  const std::string text = expect_parameters_round_trip(rig, create_vn_amp("44100 1024 a"));
  EXPECT_EQ(text.rfind("   on_off 1\n   level 0.01\n   amp_mod_kbd 0\n", 0), 0u) << text;
}

TEST(VnAmp, WildInputsStayFinite) {
  for (float level : {NAN, INFINITY, -1e30f, 1e30f}) {
    RecordRig rig(amp_at_unity());
    for (int id = kVnAmpModKbdId; id <= kVnAmpPanModLfoInvId; ++id) rig.setInt(id, 127);
    Inputs wild{1.0f, level, 1.0f, level, level, level, level};
    run(rig, 2000, wild);
    EXPECT_TRUE(all_finite(rig.track(1))) << level;
    EXPECT_TRUE(all_finite(rig.track(2))) << level;
  }
}

}  // namespace
