// The selectors: the routed input for positions set by every message kind and by the state
// text (held within the inputs), the answer, the 25-input form and the creation refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "modules/analog/control/selector.h"
#include "tests/support/record_rig.h"

namespace {

// Which input reaches the output: input k carries the constant k.
int routed(RecordRig& rig) {
  ModuleRecord* record = rig.record();
  for (int k = 1; k <= record->input_count; ++k) std::fill(rig.input(k), rig.input(k) + 64, float(k));
  rig.process(64);
  // Inputs carry 1 and up, so a result of 0 would mean that nothing was routed.
  const float first = rig.output(1)[0];
  EXPECT_EQ(std::count(rig.output(1), rig.output(1) + 64, first), 64);
  // Cleared so that the tick has to write the sample itself instead of passing on the block's
  // value.
  rig.output(1)[0] = 0;
  record->tick(record);
  EXPECT_EQ(rig.output(1)[0], first);
  return static_cast<int>(first);
}

TEST(Selector, RoutesThePositionHeldWithinItsInputs) {
  RecordRig rig(create_selector("44100 1024 3 sel"));
  EXPECT_STREQ(rig.record()->type_key, "selector3");
  EXPECT_EQ(routed(rig), 1);
  // Positions count from 0 and inputs from 1: position 2 is input 3. Below, 7 is held to 2 and -1
  // to 0.
  rig.setFloat(kSelectorPositionId, 2.9f);
  EXPECT_EQ(routed(rig), 3);
  rig.setInt(kSelectorPositionId, 7);
  EXPECT_EQ(routed(rig), 3);
  rig.setInt(kSelectorPositionId, -1);
  EXPECT_EQ(routed(rig), 1);
  rig.setPhysical(kSelectorPositionId, 1);
  EXPECT_EQ(routed(rig), 2);
  // The position was 1 before, so this shows that a NaN message moves it to the first input rather
  // than being ignored.
  rig.setFloat(kSelectorPositionId, std::nanf(""));
  EXPECT_EQ(routed(rig), 1);
  rig.setInt(2, 2);  // another id changes nothing
  EXPECT_EQ(routed(rig), 1);
}

TEST(Selector, AnswersAndStateTextRoundTrip) {
  RecordRig rig(create_selector("44100 1024 4 sel"));
  rig.setInt(kSelectorPositionId, 3);
  int result = 1;
  EXPECT_EQ(rig.get(kSelectorPositionId, &result).value.as_int, 3);
  EXPECT_EQ(result, 0);
  rig.get(2, &result);
  EXPECT_EQ(result, 1);
  const std::string text = rig.saveState();
  EXPECT_EQ(text, "   state      3\n");
  // Echoing the answer must leave the saved position as it was.
  rig.setInt(kSelectorPositionId, rig.get(kSelectorPositionId).value.as_int);
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(create_selector("44100 1024 4 sel"));
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(routed(copy), 4);
  RecordRig two(create_selector("44100 1024 2 sel"));
  // Two inputs allow positions 0 and 1, so 3 is held to 1, which routes input 2.
  EXPECT_EQ(two.loadState(" state 3 other 9 }"), 0);
  EXPECT_EQ(routed(two), 2);
  // Unlike a NaN message, a NaN in the state text leaves the position alone, and the load still
  // returns 0.
  EXPECT_EQ(two.loadState(" state nan }"), 0);
  EXPECT_EQ(routed(two), 2);
}

TEST(Selector, TheMultiEffectFormTakesTwentyFiveInputs) {
  RecordRig rig(create_selector("44100 1024 25 fx"));
  EXPECT_STREQ(rig.record()->type_key, "selector25");
  // 24 is the last position of 25 inputs.
  rig.setInt(kSelectorPositionId, 24);
  EXPECT_EQ(routed(rig), 25);
  // A count that is zero, negative, fractional, too large or not a number yields no record at all.
  for (const char* bad : {"44100 1024 0 s", "44100 1024 -3 s", "44100 1024 2.5 s",
                          "44100 1024 100000 s", "44100 1024 nan s"})
    EXPECT_EQ(create_selector(bad), nullptr) << bad;
}

}  // namespace
