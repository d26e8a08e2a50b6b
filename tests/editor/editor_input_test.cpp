// Input rules without a window: every key name, the wheel step and the timer's catch-up grid.
#include "editor/editor_input.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Only a code outside the table's range may answer null: 'a' types itself, and F17 lies just past
// F16, the last function key with a name. Two codes may share a name, as both delete keys do.
TEST(KeyNames, EveryNamedKey) {
  using K = juce::KeyPress;
  const std::vector<std::pair<int, const char*>> table = {
      {K::backspaceKey, "backspace"}, {K::deleteKey, "delete"}, {K::numberPadDelete, "delete"},
      {K::downKey, "down"}, {K::upKey, "up"}, {K::leftKey, "left"}, {K::rightKey, "right"},
      {K::endKey, "end"}, {K::homeKey, "home"}, {K::escapeKey, "escape"},
      {K::insertKey, "insert"}, {K::tabKey, "tab"}, {K::returnKey, "return"},
      {K::spaceKey, "space"}, {K::pageUpKey, "pageUp"}, {K::pageDownKey, "pageDown"},
      {K::F1Key, "F1"}, {K::F9Key, "F9"}, {K::F16Key, "F16"}, {K::numberPad0, "numberPad0"},
      {K::numberPad7, "numberPad7"}, {K::numberPadMultiply, "numberPadMultiply"},
      {K::numberPadAdd, "numberPadAdd"}, {K::numberPadSeparator, "numberPadSeparator"},
      {K::numberPadSubtract, "numberPadSubtract"},
      {K::numberPadDecimalPoint, "numberPadDecimalPoint"},
      {K::numberPadDivide, "numberPadDivide"}, {K::numberPadEquals, "numberPadEquals"}};
  for (const auto& [code, name] : table) EXPECT_STREQ(key_name(K(code)), name) << name;
  EXPECT_EQ(key_name(K('a')), nullptr);
  EXPECT_EQ(key_name(K(K::F17Key)), nullptr);
}

TEST(WheelStep, LinesOrThreeLinesWorth) {
  // The fallback equals three lines: 128 / 3 = 42.666668 for one line, and six lines give 256.
  EXPECT_FLOAT_EQ(wheel_step(kUnknownWheelLines), 128.0f);
  EXPECT_FLOAT_EQ(wheel_step(1), 42.666668f);
  EXPECT_FLOAT_EQ(wheel_step(6), 6 * 42.666668f);
}

// Ticks every 10 ms from time 0; answers the calls made at each tick.
std::vector<int> calls_per_tick(t_timer_grid& grid, double first_tick, int ticks) {
  std::vector<int> calls;
  for (int i = 0; i < ticks; ++i) calls.push_back(take_due_timer_calls(grid, first_tick + 10.0 * i));
  return calls;
}

TEST(TimerGrid, OneCallPerIntervalOnTheTicks) {
  t_timer_grid grid{};
  // The interval is in seconds but the clock is in milliseconds: 0.05 started at 0.0 is first due
  // at 50 and next at 100, the fifth and tenth ticks.
  restart_timer_grid(grid, 0.05, 0.0);
  EXPECT_EQ(calls_per_tick(grid, 10.0, 10), (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
}

TEST(TimerGrid, BacklogPaidAtFourCallsPerTick) {
  t_timer_grid grid{};
  restart_timer_grid(grid, 0.05, 0.0);
  // The first due time is 50 ms; a tick 400 ms after it owes nine calls.
  EXPECT_EQ(calls_per_tick(grid, 450.0, 5), (std::vector<int>{4, 4, 1, 0, 0}));
  // Paying the backlog over 450, 460 and 470 ms must not shift the grid: the next call is due at
  // 500, not 50 ms after the last payment.
  EXPECT_EQ(take_due_timer_calls(grid, 500.0), 1) << "back on the grid: due at 500 ms";
  EXPECT_EQ(take_due_timer_calls(grid, 540.0), 0);
  EXPECT_EQ(take_due_timer_calls(grid, 550.0), 1);
}

TEST(TimerGrid, NoIntervalNoCalls) {
  // NaN fails every ordered comparison, so a check for seconds <= 0 alone would let it through.
  for (double seconds : {0.0, -1.0, std::nan("")}) {
    t_timer_grid grid{};
    restart_timer_grid(grid, seconds, 0.0);
    // The tick is 1000 seconds after the start, so any interval wrongly accepted would have calls
    // owing by now.
    EXPECT_EQ(take_due_timer_calls(grid, 1.0e6), 0) << seconds;
  }
}

}  // namespace
