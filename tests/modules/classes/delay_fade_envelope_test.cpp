// The delay and fade envelope at 48 kHz: its delay, its equal fade steps, the free run and the
// hold on release, restarts, the faded signals on connected pairs only, and the state.
#include <gtest/gtest.h>

#include <vector>

#include "modular/module_tree.h"
#include "modular/wires.h"
#include "modules/classes/delay_fade_envelope.h"
#include "tests/modules/classes/class_rig.h"

namespace {

using Env = DirectDelayFadeEnvelope;
constexpr int kRate = 48000;

std::unique_ptr<RecordRig> envelope(float delay, float fade) {
  auto rig = class_rig(Env::typeKey, kRate);
  rig->setPhysical(Env::Delay, delay);
  rig->setPhysical(Env::Fade, fade);
  return rig;
}

// The envelope output for a gate that is high for `high` samples of `frames`.
std::vector<float> gated(RecordRig& rig, int frames, int high) {
  rig.clearTracks();
  rig.render(frames, 512, [&](int offset, int n) {
    for (int i = 0; i < n; ++i) rig.input(1)[i] = offset + i < high ? 1.0f : 0.0f;
  });
  return rig.track(1);
}

TEST(DirectDelayFadeEnvelope, WaitsForTheDelayThenRisesInEqualStepsAndStays) {
  auto rig = envelope(0.5f, 1);
  const std::vector<float> out = gated(*rig, 2 * kRate, kRate / 10);  // released early
  // The edge sample itself and the delay's 24000 samples after it read 0.
  for (int i = 0; i <= kRate / 2; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  const int start = kRate / 2;
  for (int k = 1; k < kRate; ++k) {
    // Equal steps added up in single precision: the sum drifts by less than 1e-3.
    ASSERT_NEAR(out[start + k], static_cast<float>(k) / kRate, 1e-3) << k;
    ASSERT_NEAR(out[start + k + 1] - out[start + k], 1.0f / kRate, 1e-6) << k;
  }
  // The shared envelope adds its steps in single precision and sets the target when the
  // segment ends: the sum overshoots 1 by under 1e-3 on the last samples of the rise.
  EXPECT_NEAR(out[start + kRate + 1], 1.0f, 1e-3);
  EXPECT_EQ(out[start + kRate + 2], 1.0f);
  EXPECT_EQ(out.back(), 1.0f) << "the fade runs free of the released gate";
}

TEST(DirectDelayFadeEnvelope, NoTimesJumpToOneASampleAfterTheEdge) {
  auto rig = envelope(0, 0);
  std::vector<float> out = gated(*rig, 16, 16);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[15], 1.0f);
}

TEST(DirectDelayFadeEnvelope, AShortFadeHoldsWhereTheGateFalls) {
  auto early = envelope(0.01f, 0);
  const std::vector<float> out = gated(*early, 2000, 100);  // released within the delay
  EXPECT_EQ(out.back(), 0.0f);
  auto late = envelope(0.01f, 0);
  EXPECT_EQ(gated(*late, 2000, 1000).back(), 1.0f);
}

TEST(DirectDelayFadeEnvelope, ASecondEdgeRestartsFromZero) {
  auto rig = envelope(0, 0.01f);  // 480-sample fade
  gated(*rig, 240, 240);
  const std::vector<float> out = gated(*rig, 600, 0);
  EXPECT_NEAR(out[0], 0.5f, 0.01f);
  render_held(*rig, 1, {0});
  const std::vector<float> again = gated(*rig, 600, 600);
  EXPECT_NEAR(again[1], 1.0f / 480, 1e-6) << "the first step up from 0";
  EXPECT_NEAR(again[241], 0.5f, 0.01f);
}

TEST(DirectDelayFadeEnvelope, FadesOnlyConnectedPairsAndStopSilences) {
  auto rig = envelope(0, 0);
  const ModuleCreator gain = class_creator_table().creator("ombrel_gain");
  ModuleRecord* source = gain("48000 1024 source");
  ModuleRecord* sink = gain("48000 1024 sink");
  ASSERT_TRUE(source && sink);
  ASSERT_EQ(module_connect(source, 1, rig->record(), 2), 1);
  ASSERT_EQ(module_connect(rig->record(), 2, sink, 1), 1);
  ASSERT_EQ(module_connect(source, 1, rig->record(), 3), 1);  // output 3 left open
  rig->output(3)[5] = 7;
  rig->clearTracks();
  rig->render(32, 32, [&](int, int n) {
    for (int i = 0; i < n; ++i) {
      rig->input(1)[i] = 1;
      rig->input(2)[i] = rig->input(3)[i] = 0.5f;
    }
  });
  EXPECT_EQ(rig->track(2)[0], 0.0f);
  EXPECT_EQ(rig->track(2)[20], 0.5f);
  EXPECT_EQ(rig->output(3)[5], 7.0f) << "an unconnected output is not written";
  StandardModuleBridge<Env>::object(rig->record())->stop();
  EXPECT_EQ(gated(*rig, 8, 8)[0], 0.0f);
  module_free(source);
  module_free(sink);
}

TEST(DirectDelayFadeEnvelope, StateRoundTrips) {
  expect_state_round_trip({Env::typeKey, Env::Delay, 0.25f, " Delay 0.25\n"});
  expect_state_round_trip({Env::typeKey, Env::Fade, 2, " Fade 2\n"});
}

}  // namespace
