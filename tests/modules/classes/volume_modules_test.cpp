// The volume and gain modules on rendered signals: the side chain's gain and its absence, the
// plain gain's linear 441-sample fade, the square-law volume's block steps, and the state.
#include <gtest/gtest.h>

#include <vector>

#include "modules/classes/volume_modules.h"
#include "tests/modules/classes/class_rig.h"

namespace {

// Holds constant inputs on each volume module and compares the rendered output with gains worked
// out by hand. Gains come either from a state text or from a message sent between two renders, and
// the later render shows how the module moves to the new value. A parameterised suite then takes
// the parameters one by one through messages and state text.
TEST(StereoVolumeWithSideChain, AddsTheSideChainAtItsGainThenScales) {
  auto rig = class_rig("stereo_volume_with_side_chain");
  rig->loadState(" Gain 2\n SideChainGain 0.5\n}\n");
  EXPECT_EQ(render_held(*rig, 64, {0.1f, 0.2f, 0.4f, 0.8f}, 1).back(), (0.4f * 0.5f + 0.1f) * 2);
  EXPECT_EQ(render_held(*rig, 64, {0.1f, 0.2f, 0.4f, 0.8f}, 2).back(), (0.8f * 0.5f + 0.2f) * 2);
  // Inputs 3 and 4 are left out, so just 0.2 * 2 remains.
  EXPECT_EQ(render_held(*rig, 64, {0.1f, 0.2f}, 2).back(), 0.4f) << "silent side chain";
  rig->loadState(" SideChainGain 0\n}\n");
  // The second text names no Gain, so the 2 loaded earlier still holds: 0.1 * 2 = 0.2.
  EXPECT_EQ(render_held(*rig, 64, {0.1f, 0.2f, 0.4f, 0.8f}, 1).back(), 0.2f);
}

TEST(PlainGain, FadesOutLinearlyOver441Samples) {
  auto rig = class_rig("plain_gain", 44100);
  // Plays at the starting gain of 1 first, so that the fade has a level to leave from.
  render_held(*rig, 64, {1});
  rig->setPhysical(PlainGain::Gain, 0);
  const std::vector<float> out = render_held(*rig, 1024, {1});
  // Sample 0 is still at full gain, sample 220 is near 0.501, and 441 is the first at exactly
  // zero.
  for (int i = 0; i < 441; ++i) ASSERT_NEAR(out[i], 1 - i / 441.0f, 1e-5) << i;
  for (int i = 441; i < 1024; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST(KaspinStereoVolume, DoublesAtTwoAndStepsOnlyAtBlockStarts) {
  auto rig = class_rig("kaspin_stereo_volume", 44100);
  rig->loadState(" gain 2\n}\n");
  EXPECT_FLOAT_EQ(render_held(*rig, 64, {0.25f, -0.5f}, 1).back(), 0.5f);
  EXPECT_FLOAT_EQ(render_held(*rig, 64, {0.25f, -0.5f}, 2).back(), -1.0f);
  rig->setPhysical(KaspinStereoVolumeModule::Gain, 1);
  // Blocks of 16 frames split the 64 into four, each with one gain.
  const std::vector<float> out = render_held(*rig, 64, {1, 1}, 1, 16);
  for (int b = 0; b < 4; ++b) {
    for (int i = 1; i < 16; ++i) ASSERT_EQ(out[b * 16 + i], out[b * 16]) << b << " " << i;
  }
  // The gain falls from 2 towards 1, so the second block must be quieter than the first.
  EXPECT_GT(out[0], out[16]);
}

class VolumeState : public ::testing::TestWithParam<StateCase> {};

TEST_P(VolumeState, MessagesAndStateTextRoundTrip) { expect_state_round_trip(GetParam()); }

// The values are exact in binary, so their short decimal text reads back as the same float.
INSTANTIATE_TEST_SUITE_P(
    Types, VolumeState,
    ::testing::Values(StateCase{"stereo_volume_with_side_chain", StereoVolumeWithSideChain::Gain,
                                0.5f, " Gain 0.5\n"},
                      StateCase{"stereo_volume_with_side_chain",
                                StereoVolumeWithSideChain::SideChainGain, 3, " SideChainGain 3\n"},
                      StateCase{"kaspin_stereo_volume", KaspinStereoVolumeModule::Gain, 1.5f,
                                " gain 1.5\n"},
                      StateCase{"plain_gain", PlainGain::Gain, 0.25f, " Gain 0.25\n"}));

}  // namespace
