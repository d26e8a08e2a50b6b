// One instance of the plug-in library as the test host loads it, in either build: its surface
// and a note that sounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/vst/plugin_under_test.h"

namespace {

TEST(PluginLoad, LoadsDeclaresItselfAndPlaysANote) {
  PluginUnderTest plugin;
  ASSERT_TRUE(plugin.created());
  const t_vst_effect* effect = plugin.effect();
  EXPECT_EQ(effect->unique_id, 0x4B737431);
  EXPECT_EQ(effect->num_outputs, 2);
  EXPECT_EQ(effect->num_params, 3);
  EXPECT_TRUE(effect->flags & kVstFlagIsSynth);
  plugin.host.start(44100, 512);
  plugin.host.noteOn(0, 60, 100);
  const Tracks out = plugin.host.render(22050, 512);
  float peak = 0;
  for (float x : out[0]) {
    ASSERT_TRUE(std::isfinite(x));
    peak = std::max(peak, std::fabs(x));
  }
  EXPECT_GT(peak, 0.01f);
  EXPECT_LE(peak, 1.0f);
}

// Last in this program: the flag it sets stays set for the rest of the process.
TEST(PluginLoad, TheStandaloneProgramsNameMakesEveryLaterStateKnowIt) {
  VstHostSettings standalone;
  standalone.product = "ZUB Lanthorn";
  PluginUnderTest first(fixture_support_folder(), standalone);
  ASSERT_TRUE(first.created());
  EXPECT_EQ(first.host.text(kPluginGetParameterName, 6), "true: Alone");
  PluginUnderTest later(fixture_support_folder());
  ASSERT_TRUE(later.created());
  EXPECT_EQ(later.host.text(kPluginGetParameterName, 6), "true: Alone");
}

}  // namespace
