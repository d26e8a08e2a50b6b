// The strum arithmetic: spacing and speed, the range rules, the mechanical velocities, the
// natural weights and the pluck velocity and modulation laws.
#include <gtest/gtest.h>

#include <vector>

#include "modules/strumming/strum_laws.h"

namespace {

using Plucks = std::vector<std::tuple<unsigned, int, int>>;

Plucks plucks_of(const Strum& s) {
  Plucks all;
  for (int i = 0; i < s.count; ++i)
    all.emplace_back(s.plucks[i].time, s.plucks[i].string, s.plucks[i].velocity);
  return all;
}

StrumState all_held() {
  StrumState s;
  s.held.fill(true);
  return s;
}

std::vector<int> strings_of(const Strum& s) {
  std::vector<int> all;
  for (int i = 0; i < s.count; ++i) all.push_back(s.plucks[i].string);
  return all;
}

TEST(StrumLaws, SpeedAndSpacing) {
  EXPECT_DOUBLE_EQ(string_step(0.5f), 0.0125);
  EXPECT_DOUBLE_EQ(string_step(1.0f), 0.0);
  StrumSettings settings;
  settings.veloMod = 2.0f;
  // Velocity 64 is neutral: even with veloMod at 2 the step stays 0.0125 s, which at 44100 Hz is
  // 551.25 samples, cut to 551.
  const Strum s = strum(settings, all_held(), 16, 64, 10, step_time(string_step(0.5f), 0.0f));
  ASSERT_EQ(s.count, 6);
  EXPECT_EQ(s.plucks[1].time - s.plucks[0].time, 551u);
  const Strum fast = strum(settings, all_held(), 16, 100, 10, string_step(1.0f));
  for (int i = 0; i < fast.count; ++i) EXPECT_EQ(fast.plucks[i].time, 10u);
  // Harder strums are quicker.
  const Strum hard = strum(settings, all_held(), 16, 127, 0, string_step(0.5f));
  EXPECT_LT(hard.plucks[1].time, 551u / 3);
  EXPECT_TRUE(s.bassBack);
  uint8_t keys[23] = {};
  keys[9] = 1;
  keys[5] = 1;
  // Keys 9 and 5 are both down here and key 9 wins, turning 0.3 into 0.8. Once it is released, key
  // 5 turns 0.9 into 0.2.
  EXPECT_FLOAT_EQ(keyswitched_speed(0.3f, keys), 0.8f);
  keys[9] = 0;
  EXPECT_FLOAT_EQ(keyswitched_speed(0.9f, keys), 0.2f);
  keys[6] = 1;
  // Key 5 is still held, yet key 6 decides, and the result depends on the speed passed in: 0.9
  // comes down to 0.5, 0.1 comes up to 0.4.
  EXPECT_FLOAT_EQ(keyswitched_speed(0.9f, keys), 0.5f);
  EXPECT_FLOAT_EQ(keyswitched_speed(0.1f, keys), 0.4f);
}

TEST(StrumLaws, TheRangeFollowsHeldStringsVelocityAndRules) {
  StrumSettings classic;
  classic.rangeVeloMod = 0.5f;
  StrumSettings later = classic;
  later.classicRules = false;
  StrumState three;
  three.held = {false, false, false, true, true, true};
  StrumState pair;
  pair.held = {false, true, false, false, true, false};
  StrumState separated = all_held();
  separated.bassSeparate = true;
  // lo and hi are inclusive string indices. The settings are held by reference; brace
  // initialization of an aggregate keeps the temporary of the last row alive as long as the array,
  // which a constructor in this struct would not.
  const struct {
    const StrumSettings& settings;
    StrumState state;
    int v;
    int lo, hi;
  } cases[] = {
      {classic, all_held(), 100, 0, 5},
      {classic, all_held(), 20, 1, 3},
      {later, all_held(), 20, 2, 4},
      {classic, three, 20, 3, 5},
      {classic, pair, 20, 1, 4},
      {classic, separated, 100, 0, 3},
      {StrumSettings{}, all_held(), 1, 0, 5},  // no range velocity by default
  };
  for (const auto& c : cases) {
    const StrumRange r = strum_range(c.settings, c.state, c.v);
    EXPECT_EQ(r.lo, c.lo) << c.v;
    EXPECT_EQ(r.hi, c.hi) << c.v;
  }
  const Strum down = strum(classic, all_held(), 16, 100, 0, 0.0);
  EXPECT_EQ(strings_of(down), (std::vector<int>{5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(strings_of(strum(classic, all_held(), 16, 20, 0, 0.0)), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(strings_of(strum(later, all_held(), 16, 20, 0, 0.0)), (std::vector<int>{4, 3, 2}));
}

TEST(StrumLaws, UpStrumVelocitiesFallAwayWithClassicRules) {
  const Strum up = strum(StrumSettings{}, all_held(), 17, 100, 0, 0.0);
  // For velocity 100 the first pluck is raised to 114, the second keeps 100 and each later one
  // loses 5.
  EXPECT_EQ(plucks_of(up), (Plucks{{0, 0, 114}, {0, 1, 100}, {0, 2, 95}, {0, 3, 90}, {0, 4, 85},
                                   {0, 5, 80}}));
  StrumSettings later;
  later.classicRules = false;
  // Walks the whole plucks array, not just count entries, so it relies on all six strings being
  // plucked.
  for (const Pluck& p : strum(later, all_held(), 17, 100, 0, 0.0).plucks) EXPECT_EQ(p.velocity, 100);
}

TEST(StrumLaws, NaturalStrumWeighsByABell) {
  StrumSettings settings;
  settings.natural = true;
  settings.centreDown = 4.0f;
  settings.widthDown = 1.0f;
  settings.widthDownMod = 2.0f;
  const auto w = natural_weights(settings, all_held(), true, 64);
  // The weights fit v x 2^(-d x d / 2), truncated, with d the distance from centre string 4: 64,
  // 45.25, 16, 2.8 and 0.25 for d = 0 to 4.
  EXPECT_EQ(std::vector<int>(w.begin(), w.end()), (std::vector<int>{0, 2, 16, 45, 64, 45}));
  const Strum s = strum(settings, all_held(), 16, 64, 0, string_step(0.5f));
  // String 0 has weight 0 and gets no pluck. The step is cut to 551 before it is multiplied, so
  // the fifth pluck falls at 2204, not 2205.
  EXPECT_EQ(plucks_of(s), (Plucks{{0, 5, 45}, {551, 4, 64}, {1102, 3, 45}, {1653, 2, 16},
                                  {2204, 1, 2}}));
  // v = 100 widens the bell to 1 + 2/63 x 36.
  const auto wide = natural_weights(settings, all_held(), true, 100);
  EXPECT_GT(wide[1], 2 * 100 / 64);
  EXPECT_EQ(wide[4], 100);
  // No string held and the bass separated: the missing position plucks nothing.
  StrumState none;
  none.bassSeparate = true;
  for (int c : {16, 17}) {
    const Strum empty = strum(settings, none, c, 64, 0, 0.0);
    for (int i = 0; i < empty.count; ++i) EXPECT_GE(empty.plucks[i].velocity, 1);
  }
}

TEST(StrumLaws, PluckVelocityAndModulation) {
  EXPECT_EQ(pluck_velocity(64, 0.0f), 64);
  EXPECT_EQ(pluck_velocity(64, 1.0f), 127);
  EXPECT_EQ(pluck_velocity(64, -1.0f), 1);
  // 64 + 0.5 x 63 = 95.5, truncated to 95; the same span of 63 gives 127 and 1 at the ends.
  EXPECT_EQ(pluck_velocity(64, 0.5f), 95);
  ModulationController controllers[2] = {{1.0f, 3.0f}, {2.0f, 1.0f}};
  ModulationSources sources{};
  sources[3] = 0.5f;
  sources[1] = 0.25f;
  // The answer is the value in sources[1]; the 0.5 in sources[3] reaches neither result. With the
  // last argument true the same query gives 0.
  EXPECT_FLOAT_EQ(modulation_amount(1, controllers, sources, false), 0.25f);
  EXPECT_FLOAT_EQ(modulation_amount(3, controllers, sources, false), 0.0f);
  EXPECT_FLOAT_EQ(modulation_amount(1, controllers, sources, true), 0.0f);
}

TEST(StrumLaws, PalmChugPlucksTheTopHeldStrings) {
  StrumSettings settings;
  settings.palmChug = true;
  StrumState s;
  s.held = {false, false, false, true, true, true};
  EXPECT_EQ(strings_of(strum(settings, s, 18, 40, 0, 0.0)), (std::vector<int>{5, 4}));
  StrumState none;
  const Strum chug = strum(settings, none, 18, 100, 0, 0.0);
  // With no string held the chug still hits two strings instead of falling silent.
  EXPECT_EQ(strings_of(chug), (std::vector<int>{4, 3}));
  EXPECT_FALSE(chug.bassBack);
}

}  // namespace
