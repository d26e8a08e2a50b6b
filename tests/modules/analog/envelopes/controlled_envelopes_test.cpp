// The voltage-controlled adsr and adar as heard: centred inputs give the plain envelope, a
// modulated attack, peak and sustain latched at the attack's start, the depth messages, the
// lamps and the state text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "modules/analog/envelopes/envelopes.h"
#include "tests/modules/analog/round_trip.h"
#include "tests/support/record_rig.h"
#include "tests/support/signal.h"

namespace {

// Gate high until `release`, every modulation input at `modulation(frame)`.
std::vector<float> play(RecordRig& rig, int frames, int release, float (*modulation)(int)) {
  // The frame count seen by the gate and by modulation starts at 0 in each call, while the record
  // keeps its state, so a second call carries on the envelope where the first left it. A release
  // of 0 holds the gate low throughout.
  rig.clearTracks();
  rig.render(frames, 256, [&](int offset, int count) {
    for (int i = 0; i < count; ++i) {
      rig.input(1)[i] = offset + i < release ? 1.0f : 0.0f;
      // Goes by the record's own input count because the adsr and the adar have different numbers
      // of modulation inputs.
      for (int k = 2; k <= rig.record()->input_count; ++k) rig.input(k)[i] = modulation(offset + i);
    }
  });
  return rig.track(1);
}

// The modulation factor is 2^(depth * (input - 0.5)), so 0.5 gives exactly 1 at whatever depth.
float centre(int) { return 0.5f; }
float high(int) { return 1.0f; }
// High for the attack's start, centred afterwards.
float high_then_centre(int frame) { return frame == 0 ? 1.0f : 0.5f; }

TEST(Vadsr, CentredInputsPlayThePlainAdsr) {
  for (int linear : {0, 1}) {
    RecordRig plain(create_adsr("44100 1024 0.01 0.05 0.5 0.1 e"));
    RecordRig controlled(create_vadsr("44100 1024 0.01 0.05 0.5 0.1 e"));
    plain.setInt(kEnvelopeCurveId, linear);
    controlled.setInt(kEnvelopeCurveId, linear);
    // Full depths make this a real test: any offset from the centre would be magnified, and the
    // comparison below allows no difference at all.
    controlled.setInt(kEnvelopeAttackModId, 127);
    controlled.setInt(kEnvelopeSustainModId, 127);
    plain.clearTracks();
    // The attack of 441 frames and the decay of 2205 are over well before the gate falls at 10000,
    // so sustain and release are compared too.
    plain.render(16000, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) plain.input(1)[i] = offset + i < 10000 ? 1.0f : 0.0f;
    });
    EXPECT_EQ(play(controlled, 16000, 10000, centre), plain.track(1)) << linear;
  }
}

TEST(Vadsr, TheSustainInputScalesPeakAndSustainLatchedAtTheAttack) {
  RecordRig rig(create_vadsr("44100 1024 0.01 0.05 0.5 0.1 e"));
  rig.setInt(kEnvelopeSustainModId, 127);  // 3.96875
  // Depth 3.96875 is 127 / 32, and half of it is the exponent for an input of 1, so the factor is
  // about 3.96: the peak goes to 3.96 and the sustain from 0.5 to about 1.98.
  const float factor = std::pow(2.0f, 1.984375f);
  const std::vector<float> out = play(rig, 9000, 8000, high_then_centre);
  EXPECT_NEAR(*std::max_element(out.begin(), out.end()), factor, factor * 1e-3f);
  // The input went back to its centre after the first frame; the sustain stays latched.
  EXPECT_NEAR(out[7000], 0.5f * factor, 0.5f * factor * 1e-3f);
  // Attack and decay take 2646 frames and the gate is up until 8000, so here the sustain must be
  // perfectly level.
  EXPECT_EQ(out[7001], out[7000]);
  // Changing the sustain setting mid-note changes nothing until the next attack.
  rig.setInt(kEnvelopeSustainId, 127);
  // The last call stopped 1000 frames into a release of 4410, so this gate starts a new attack
  // before the release time has run out.
  const std::vector<float> next = play(rig, 100, 100, centre);
  EXPECT_TRUE(all_finite(next));
}

TEST(Vadar, AttackModulationHalvesTheAttackTime) {
  RecordRig plain(create_vadar("44100 1024 0.02 0.1 e"));
  RecordRig fast(create_vadar("44100 1024 0.02 0.1 e"));
  // For this depth the scale is value / 16, so 32 gives 2 and an input of 1 gives 2^(2 * 0.5) = 2,
  // which divides the attack time. The other record keeps depth 0 and ignores the same input.
  fast.setInt(kEnvelopeAttackModId, 32);  // depth 2: input 1.0 gives 2^1
  // An adar starts a note only once its gate has been low.
  play(plain, 10, 0, centre);
  play(fast, 10, 0, centre);
  const std::vector<float> slow_out = play(plain, 3000, 3000, high);
  const std::vector<float> fast_out = play(fast, 3000, 3000, high);
  // max_element returns the first of equal maxima, so a peak held for several frames still counts
  // from its first one.
  const auto peak_frame = [](const std::vector<float>& out) {
    return std::max_element(out.begin(), out.end()) - out.begin();
  };
  // 0.02 s is 882 frames and half of that is 441; the peak is reached one frame later, counted
  // from the frame where the gate rises.
  EXPECT_EQ(peak_frame(slow_out), 882 + 1);
  EXPECT_EQ(peak_frame(fast_out), 441 + 1);
  // Both lamps: the vadar reports one lamp on either curve.
  RecordRig lamp(create_vadar("44100 1024 0.02 0.1 e"));
  RecordingWriter writer;
  lamp.observe(&writer);
  module_set_saved(lamp.record(), 1);
  lamp.setInt(kEnvelopeCurveId, 1);
  play(lamp, 100, 50, centre);
  play(lamp, 100, 0, centre);
  const int attack_lamp = envelope_lamp_id(kEnvelopeAttack);
  for (const auto& report : writer.reports) EXPECT_EQ(report.parameterId, attack_lamp);
  EXPECT_EQ(writer.lastInt(attack_lamp), 0);
}

TEST(ControlledEnvelopes, DepthsReadBackAndTheStateTextRoundTrips) {
  RecordRig rig(create_vadsr("44100 1024 0.01 0.05 0.5 0.1 e"));
  // Attack, decay and release depths are value / 16 and the sustain depth is value / 32, so 16,
  // 127, 64 and 3 are saved as 1, 7.9375, 2 and 0.1875.
  rig.setInt(kEnvelopeAttackModId, 16);
  rig.setInt(kEnvelopeDecayModId, 127);
  rig.setInt(kEnvelopeSustainModId, 64);
  rig.setInt(kEnvelopeReleaseModId, 3);
  EXPECT_EQ(rig.get(kEnvelopeAttackModId).value.as_int, 16);
  EXPECT_EQ(rig.get(kEnvelopeDecayModId).value.as_int, 127);
  EXPECT_EQ(rig.get(kEnvelopeSustainModId).value.as_int, 64);
  EXPECT_EQ(rig.get(kEnvelopeReleaseModId).value.as_int, 3);
  const std::string text = rig.saveState();
  EXPECT_EQ(text,
            "   attack       0.01\n   decay        0.05\n   sustain      0.5\n"
            "   release      0.1\n   attack_mod   1\n   decay_mod    7.9375\n"
            "   sustain_mod  2\n   release_mod  0.1875\n   linear       0\n");
  // Created with other times than the source, so equal text can only come from the load.
  RecordRig copy(create_vadsr("44100 1024 0.5 0.5 0.5 0.5 e"));
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  ASSERT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  std::vector<int> ids;
  for (const auto& r : writer.reports) ids.push_back(r.parameterId);
  // The order matters as well as the set: the curve is reported fifth, ahead of the depths,
  // although the text lists linear last.
  EXPECT_EQ(ids, (std::vector<int>{kEnvelopeAttackId, kEnvelopeDecayId, kEnvelopeSustainId,
                                   kEnvelopeReleaseId, kEnvelopeCurveId, kEnvelopeAttackModId,
                                   kEnvelopeDecayModId, kEnvelopeSustainModId,
                                   kEnvelopeReleaseModId}));
  // Walks the ids as a plain integer range, so it depends on their numeric order. Each answer is
  // sent back as it came and must leave the text unchanged.
  for (int id = kEnvelopeAttackId; id <= kEnvelopeReleaseModId; ++id) {
    t_parameter_message m = copy.get(id);
    copy.record()->set_parameter(copy.record(), &m);
  }
  EXPECT_EQ(copy.saveState(), text);

  RecordRig ar(create_vadar("44100 1024 0.02 0.1 e"));
  ar.setInt(kEnvelopeReleaseModId, 127);
  // The mode message is stored inverted: 0 is saved as mode 1.
  ar.setInt(kEnvelopeModeId, 0);
  const std::string ar_text = ar.saveState();
  EXPECT_EQ(ar_text,
            "   attack       0.02\n   release      0.1\n   attack_mod   0\n"
            "   release_mod  7.9375\n   mode         1\n   linear       0\n");
  // Listed in the order the load reports them, with the curve third, and not in the order of the
  // text.
  const std::vector<int> vadar_ids = {kEnvelopeAttackId,    kEnvelopeReleaseId,
                                      kEnvelopeCurveId,     kEnvelopeAttackModId,
                                      kEnvelopeReleaseModId, kEnvelopeModeId};
  EXPECT_EQ(expect_load_reports(create_vadar("44100 1024 0.5 0.5 e"), ar_text), vadar_ids);
  for (int id : vadar_ids) {

    t_parameter_message m = ar.get(id);
    ar.record()->set_parameter(ar.record(), &m);
  }
  EXPECT_EQ(ar.saveState(), ar_text);
}

TEST(ControlledEnvelopes, WildModulationStaysFinite) {
  for (float level : {1e30f, -1e30f, NAN, INFINITY}) {
    RecordRig rig(create_vadsr("44100 1024 0.01 0.05 0.5 0.1 e"));
    for (int id = kEnvelopeAttackModId; id <= kEnvelopeReleaseModId; ++id) rig.setInt(id, 127);
    // Replaces two of the depths just set; decay and release keep 7.9375. An exponent built from
    // 1e30 overflows the power of two, which the envelope has to survive.
    ASSERT_EQ(rig.loadState("sustain_mod 1e30 attack_mod -1e30 }"), 0);
    rig.clearTracks();
    rig.render(3000, 256, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) {
        // The gate rises at frames 0, 1000 and 2000, so the extreme inputs are taken in at three
        // attacks and also during the releases between them.
        rig.input(1)[i] = (offset + i) % 1000 < 500 ? 1.0f : 0.0f;
        for (int k = 2; k <= 5; ++k) rig.input(k)[i] = level;
      }
    });
    EXPECT_TRUE(all_finite(rig.track(1))) << level;
  }
}

}  // namespace
