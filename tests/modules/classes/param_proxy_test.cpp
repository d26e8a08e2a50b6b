// The parameter proxy seen from its target: the binding, the value it sends and when, the
// voice copies bound side by side, the asleep path's reason, and no loop through itself.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "modular/parameter.h"
#include "modular/wires.h"
#include "modules/classes/param_proxy.h"
#include "tests/modules/classes/class_rig.h"

namespace {

using Proxy = DirectParamProxy;
constexpr int kTargetId = 1;  // the meter's "IntegrationTime", 0.01 .. 5

// Looks the parameter up afresh and doesn't check for null, so the target must have a parameter
// with this id.
float target_value(RecordRig& target) {
  return module_find_parameter(target.record(), kTargetId)->getValue();
}

// The request goes to the proxy's record and carries the target's record and the parameter id.
void bind(RecordRig& proxy, RecordRig& target) {
  proxy.record()->special_request(proxy.record(), kCapabilityModuleProxyDeclaration,
                                  target.record(), kTargetId);
}

// Marks the input slot as connected without laying a wire. The proxy reads its input only in this
// state, so tests that drive it by signal call this first.
void connect_input(RecordRig& proxy) { proxy.record()->inputs[0]->state = kSlotConnectedInput; }

void play(RecordRig& proxy, float input, int frames = 64) {
  render_held(proxy, frames, {input});
}

TEST(DirectParamProxy, UnboundSettingsDoNothing) {
  auto proxy = class_rig("direct_param_proxy");
  // With no target bound, a setting is still accepted and a block still runs.
  EXPECT_EQ(proxy->setPhysical(Proxy::ParamValue, 2), 0);
  play(*proxy, 1);
  EXPECT_TRUE(proxy->record()->supports_request(proxy->record(), kCapabilityModuleProxyDeclaration));
}

TEST(DirectParamProxy, BindingSendsTheValueAndFollowsTheSettings) {
  auto proxy = class_rig("direct_param_proxy");
  auto target = class_rig("level_rms");
  proxy->setPhysical(Proxy::ParamValue, 0.5f);
  bind(*proxy, *target);
  // Binding alone sends the current value; no block has been processed yet.
  EXPECT_FLOAT_EQ(target_value(*target), 0.5f);
  proxy->setPhysical(Proxy::ParamValue, 1.5f);
  EXPECT_FLOAT_EQ(target_value(*target), 1.5f);
  play(*proxy, 3);  // unconnected: the input is not read
  EXPECT_FLOAT_EQ(target_value(*target), 1.5f);
}

TEST(DirectParamProxy, FollowsTheFirstSampleOfEachBlockOnlyOnChange) {
  auto proxy = class_rig("direct_param_proxy");
  auto target = class_rig("level_rms");
  RecordingWriter writer;
  target->observe(&writer);
  proxy->setPhysical(Proxy::ParamValue, 1);
  proxy->setPhysical(Proxy::InputFactor, 2);
  bind(*proxy, *target);
  connect_input(*proxy);
  play(*proxy, 0.5f);
  // The value sent is ParamValue + InputFactor x input, here 1 + 2 x 0.5 = 2.
  EXPECT_FLOAT_EQ(target_value(*target), 2);
  target->setPhysical(kTargetId, 3);  // moved elsewhere: a steady input sends nothing again
  play(*proxy, 0.5f);
  EXPECT_FLOAT_EQ(target_value(*target), 3);
  // Frame 0 still has the 0.5 of the blocks before; the input rises to 1 only at frame 10, inside
  // the block.
  proxy->render(64, 64, [&](int, int n) {
    for (int i = 0; i < n; ++i) proxy->input(1)[i] = i < 10 ? 0.5f : 1.0f;
  });
  EXPECT_FLOAT_EQ(target_value(*target), 3);
  play(*proxy, 1);
  EXPECT_FLOAT_EQ(target_value(*target), 3);  // 1 + 2 x 1
  play(*proxy, 0.25f);
  // The first sample has changed, so the proxy sends again, 1 + 2 x 0.25 = 1.5, and replaces the
  // value set from elsewhere.
  EXPECT_FLOAT_EQ(target_value(*target), 1.5f);
}

TEST(DirectParamProxy, OneRequestBindsEveryVoiceCopy) {
  auto proxy = class_rig("direct_param_proxy");
  auto target = class_rig("level_rms");
  std::vector<std::unique_ptr<RecordRig>> proxies, targets;
  // The nodes form linked lists, each pointing at the next. Arrays of fixed size keep those
  // addresses valid while the lists are built.
  std::array<t_module_node, 4> proxyNodes{}, targetNodes{};
  for (int k = 0; k < 4; ++k) {
    proxies.push_back(class_rig("direct_param_proxy"));
    targets.push_back(class_rig("level_rms"));
    // Each copy gets its own value, 0.5 to 3.5, all within the target's range, so a wrong pairing
    // would show.
    proxies[k]->setPhysical(Proxy::ParamValue, 0.5f + k);
    proxyNodes[k] = {proxies[k]->record(), k < 3 ? &proxyNodes[k + 1] : nullptr};
    targetNodes[k] = {targets[k]->record(), k < 3 ? &targetNodes[k + 1] : nullptr};
  }
  proxy->record()->slaves = proxyNodes.data();
  target->record()->slaves = targetNodes.data();
  // Only the main pair gets a request; the copies are paired by their position in the two lists.
  bind(*proxy, *target);
  for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(target_value(*targets[k]), 0.5f + k) << k;
  // The node arrays are destroyed before the two main records, so the links are cut first;
  // otherwise the records would be left pointing at nodes that are gone.
  proxy->record()->slaves = target->record()->slaves = nullptr;
}

TEST(DirectParamProxy, AsleepItStillDrivesTheTarget) {
  auto proxy = class_rig("direct_param_proxy");
  auto target = class_rig("level_rms");
  bind(*proxy, *target);
  connect_input(*proxy);
  // The asleep path is called directly through the record, so its presence is checked first and
  // the input buffer is filled by hand.
  ASSERT_NE(proxy->record()->process_asleep, nullptr);
  for (int i = 0; i < 64; ++i) proxy->input(1)[i] = 2;
  proxy->record()->process_asleep(proxy->record(), 64);
  EXPECT_FLOAT_EQ(target_value(*target), 2);
}

TEST(DirectParamProxy, BoundToItselfItDoesNotLoop) {
  auto proxy = class_rig("direct_param_proxy");
  // Here each value sent changes a setting of the proxy itself, and a changed setting sends a
  // value. The calls below return only if that circle is broken.
  proxy->record()->special_request(proxy->record(), kCapabilityModuleProxyDeclaration,
                                   proxy->record(), static_cast<int>(Proxy::ParamValue));
  connect_input(*proxy);
  play(*proxy, 1);
  // This factor is just under the largest float, so an input of 2 takes the product to infinity.
  proxy->setPhysical(Proxy::InputFactor, 3.4e38f);
  play(*proxy, 2);  // 3.4e38 x 2 overflows: not sent
  // The proxy's own value is the target here, so an infinite result that had been sent would show
  // up in it.
  EXPECT_TRUE(std::isfinite(proxy->get(Proxy::ParamValue).value.as_float));
}

TEST(DirectParamProxy, StateRoundTrips) {
  expect_state_round_trip({"direct_param_proxy", Proxy::InputFactor, -2, " InputFactor -2\n"});
}

}  // namespace
