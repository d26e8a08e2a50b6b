// EnumParameter: the choice list, the default index held to it, and the chosen name as display text.
#include "parameters/enum_parameter.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
// The nullptr ends the variadic choice list, which leaves the indices 0 to 2. defaultIndex is
// passed on unchecked, so a test can give one outside that range.
EnumParameter three_modes(int defaultIndex) {
  EnumParameter p;
  p.init(4, defaultIndex, "mode", "Round Robin", "Smart", "Glitch Avoider", nullptr);
  return p;
}

// A module's own variadic initialiser passes its argument list on.
void init_from_list(EnumParameter& p, int defaultIndex, ...) {
  va_list args;
  va_start(args, defaultIndex);
  // initV reads the list opened above, so va_end has to wait until it returns.
  p.initV(2, defaultIndex, "wave", args);
  va_end(args);
}

TEST(EnumParameter, WithoutChoicesHasOneDefault) {
  EnumParameter p;
  p.init(1, 0, "empty", nullptr);
  EXPECT_EQ(p.choices, std::vector<std::string>{"Default"});
  EXPECT_EQ(p.hi, 0.0f);
  EXPECT_EQ(p.getDisplayText(), "Default");
  EXPECT_EQ(p.getUnit(), 0);
}

TEST(EnumParameter, DefaultBeyondTheListIsTheLastChoice) {
  const int defaults[] = {5, -1, 3};
  // An index below zero also lands on the last choice, not on the first: -1 gives 2, just as 3 and
  // 5 do.
  for (int d : defaults) EXPECT_EQ(three_modes(d).value.value, 2) << d;
  EXPECT_EQ(three_modes(1).getDisplayText(), "Smart");
}

TEST(EnumParameter, DisplayIndexBeyondTheListShowsTheLastChoice) {
  for (float v : {7.0f, -1.0f}) {
    EnumParameter p = three_modes(0);
    // Writing the index straight into the field goes round the bound that init applies, so
    // getDisplayText has to hold the index itself.
    p.value.value = static_cast<int>(v);
    EXPECT_EQ(p.getDisplayText(), "Glitch Avoider") << v;
  }
}

TEST(EnumParameter, ThreeFormsGiveTheSameChoices) {
  EnumParameter listed;
  init_from_list(listed, 1, "Sine", "Saw", nullptr);
  EnumParameter copied;
  copied.init(2, 1, "wave", std::vector<std::string>{"Sine", "Saw"});
  EXPECT_EQ(listed.choices, copied.choices);
  EXPECT_EQ(listed.getDisplayText(), "Saw");
  EXPECT_EQ(copied.getDisplayText(), "Saw");
}

TEST(EnumParameter, StateTextIsTheIndex) {
  EnumParameter p = three_modes(1);
  EXPECT_EQ(p.getStateText(), "1");
  EnumParameter loaded = three_modes(0);
  loaded.setStateText(p.getStateText());
  EXPECT_EQ(loaded.getDisplayText(), "Smart");
  // Loading is bounded as well: index 9 of three choices becomes 2.
  loaded.setStateText("9");
  EXPECT_EQ(loaded.getDisplayText(), "Glitch Avoider");
}

TEST(EnumParameter, ClonesKeepTheirOwnChoices) {
  EnumParameter p = three_modes(2);
  std::unique_ptr<Parameter> copy(p.cloneAs(8, "copy"));
  // The source list changes after the clone is made, so a list shared between the two would show
  // "changed" here.
  p.choices[2] = "changed";
  EXPECT_EQ(copy->getDisplayText(), "Glitch Avoider");
  EXPECT_EQ(copy->getId(), 8);
}
}  // namespace
