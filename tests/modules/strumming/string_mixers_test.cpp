// The string mixers with and without the voices' time saver (mixing only awake strings, the
// level watch putting a silent string to sleep), the side-chain mixer and the string mapper.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "modular/class_bridge/standard_module_bridge.h"
#include "modular/time_saver.h"
#include "modules/strumming/string_mixers.h"
#include "tests/modules/strumming/event_lists.h"
#include "tests/support/record_rig.h"

namespace {

constexpr int kBlock = 64;

template <class T>
std::unique_ptr<RecordRig> rig_of(const char* arguments = "") {
  const std::string text = std::string("44100 1024 ") + arguments + " m";
  return std::make_unique<RecordRig>(StandardModuleBridge<T>::create(text.c_str()));
}

// Fills inputs 1 to the given number with a constant. The buffers keep their values between
// blocks, so tests may process again without feeding or change single samples afterwards.
void feed(RecordRig& rig, int inputs, float x) {
  for (int n = 1; n <= inputs; ++n)
    for (int i = 0; i < kBlock; ++i) rig.input(n)[i] = x;
}

// The counter points at the array and each chain points back at the counter, so an instance must
// stay where it was built: a copy would still refer to the original.
template <int N>
struct Groups {
  std::array<TimeSaverChain, N> group{};
  TimeSaverCounter counter{};
  Groups() {
    counter = {group.data(), N, N, nullptr};
    for (TimeSaverChain& g : group) g = {10, 0.01f, 10, true, &counter, 0.0f, nullptr};
  }
};

TEST(StringMixer, SumsTheStringsAtTheOutputLevel) {
  auto rig = rig_of<DrevikStringMixer>();
  feed(*rig, 6, 1.0f);
  rig->process(kBlock);
  EXPECT_FLOAT_EQ(rig->output(1)[kBlock - 1], 6.0f);
  rig->setPhysical(DrevikStringMixer::kOutputVolumeId, 20.0f);
  // The reset puts the new level in force at once, so the block is not measured during a volume
  // ramp. 20 dB is a factor of 10, hence 6 * 10 = 60.
  rig->record()->reset(rig->record());
  rig->process(kBlock);
  EXPECT_NEAR(rig->output(1)[kBlock - 1], 60.0f, 1e-3f);
  auto seven = rig_of<Drevik2StringMixer>();
  feed(*seven, 7, 1.0f);
  seven->process(kBlock);
  EXPECT_FLOAT_EQ(seven->output(1)[kBlock - 1], 7.0f);
}

TEST(StringMixer, MixesAwakeStringsAndPutsSilentOnesToSleep) {
  auto rig = rig_of<DrevikStringMixer>();
  Groups<6> groups;
  ASSERT_EQ(rig->record()->special_request(rig->record(), kCapabilityPolyCpuTimeSaver,
                                           &groups.counter),
            1);
  feed(*rig, 6, 0.0f);
  for (int i = 0; i < kBlock; ++i) rig->input(1)[i] = 1.0f;
  // String 3 is put to sleep by hand without lowering awake_count, which stays at 6.
  groups.group[2].active = false;
  rig->process(kBlock);
  EXPECT_FLOAT_EQ(rig->output(1)[kBlock - 1], 1.0f);
  // Strings 2-6 are silent: 10 held samples, then asleep at the eleventh.
  EXPECT_TRUE(groups.group[0].active);
  for (int k : {1, 3, 4, 5}) EXPECT_FALSE(groups.group[k].active) << k;
  // Four strings fell asleep in this block, so the count is 6 - 4 = 2, although string 1 is the
  // sole active one left.
  EXPECT_EQ(groups.counter.awake_count, 2);
  // On an awake string whose hold ran out, a single loud sample re-arms the hold.
  rig->input(2)[5] = 1.0f;
  groups.group[1].active = true;
  // With no hold left, silence alone would put the string to sleep in this block.
  groups.group[1].hold_count = 0;
  rig->process(kBlock);
  EXPECT_TRUE(groups.group[1].active);
  // The 58 silent samples after the loud one do not run the hold down within this block.
  EXPECT_EQ(groups.group[1].hold_count, 10);
  // Everything asleep: silence, every ramp at rest.
  for (TimeSaverChain& g : groups.group) g.active = false;
  groups.counter.awake_count = 0;
  // A volume change would normally start a ramp. With no string awake it must be finished at once,
  // or an old glide would be heard when a string wakes.
  rig->setPhysical(DrevikStringMixer::kFirstVolumeId, 3.0f);
  feed(*rig, 6, 1.0f);
  rig->process(kBlock);
  // The inputs are at 1, so exact zeros show that sleeping strings are not mixed at all.
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(rig->output(1)[i], 0.0f);
  auto* m = StandardModuleBridge<DrevikStringMixer>::object(rig->record());
  EXPECT_EQ(m->volume[0].getSmoothedValue(0)->remaining, 0);
}

TEST(SideChainMixer, AddsTheSideAtItsGain) {
  auto rig = rig_of<DrevikStereoSideChainMixer>("2");
  // This gain is a plain factor, not decibels: 0.1 + 2 * 0.3 = 0.7 on the left and 0.2 + 2 * 0.4 =
  // 1.0 on the right. Inputs 3 and 4 are the side pair.
  rig->setPhysical(DrevikStereoSideChainMixer::kGainId, 2.0f);
  rig->record()->reset(rig->record());
  for (int i = 0; i < kBlock; ++i) {
    rig->input(1)[i] = 0.1f, rig->input(2)[i] = 0.2f, rig->input(3)[i] = 0.3f;
    rig->input(4)[i] = 0.4f;
  }
  rig->process(kBlock);
  EXPECT_FLOAT_EQ(rig->output(1)[kBlock - 1], 0.1f + 2 * 0.3f);
  EXPECT_FLOAT_EQ(rig->output(2)[kBlock - 1], 0.2f + 2 * 0.4f);
}

// The module accepts notes and controllers but passes none of them on.
TEST(StringMapper, PutsOutNothing) {
  auto rig = rig_of<DrevikStringMapperModule>();
  fill(rig->inputEvents(1), {{0, 0x90, 60, 100}, {3, 0xB0, 7, 1}});
  rig->clearOutputs();
  rig->process(kBlock);
  EXPECT_EQ(rig->outputEvents(1).size(), 0u);
}

}  // namespace
