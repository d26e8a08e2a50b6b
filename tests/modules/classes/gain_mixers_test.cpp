// The routing modules measured at their ports: the gain's glide, the micro delay's distance, the
// scaler, the mixers' sums and glides, the octave mixers, the pan law, the selector's fades and
// the crossfade; and every type's state round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/classes/gain_mixers.h"
#include "tests/modules/classes/class_rig.h"
#include "tests/support/signal.h"

namespace {

// Ten milliseconds at 44100 Hz are 441 samples, so index 440 is the last one short of the target
// and 441 the first one on it.
TEST(OmbrelGain, GainSetByMessageGlidesOverTenMilliseconds) {
  auto rig = class_rig("ombrel_gain");
  // Rendering before the message sets the module running at its default gain of 1, which the glide
  // then starts from.
  EXPECT_EQ(render_held(*rig, 64, {1})[63], 1.0f);
  rig->setPhysical(OmbrelGain::Gain, 5.62341f);
  const auto out = render_held(*rig, 1000, {1});
  EXPECT_EQ(out[0], 1.0f);
  for (int i = 1; i < 441; ++i) ASSERT_GT(out[i], out[i - 1]) << i;
  // One step is about (5.62341 - 1) / 441 = 0.0105, so the sample before the end lies within 0.02
  // of the target.
  EXPECT_NEAR(out[440], 5.62341f, 0.02f);
  EXPECT_FLOAT_EQ(out[441], 5.62341f);
  EXPECT_EQ(out[999], out[441]);
}

TEST(MicroDelay, OutputIsTheInputOfTheDelayEarlier) {
  const struct {
    int rate;
    float delay;
    int samples;
  } cases[] = {  // a delay beyond the range is held to 5 ms
      {44100, 0.002f, 88}, {48000, 0.005f, 240}, {44100, 0, 0}, {44100, 1e9f, 220}};
  for (const auto& c : cases) {
    auto rig = class_rig("micro_delay", c.rate);
    rig->setPhysical(MicroDelay::Delay, c.delay);
    // With blocks of 300 frames and the impulse at 100, delays of 220 and 240 come out in the
    // second block, so the history must survive from block to block.
    rig->render(8192, 300, [&](int offset, int count) {
      for (int i = 0; i < count; ++i) rig->input(1)[i] = offset + i == 100 ? 1.0f : 0.0f;
    });
    const auto& out = rig->track(1);
    for (int i = 0; i < 8192; ++i) {
      // Exact comparison at every index demands a single undamped sample, with nothing spread to
      // its neighbours.
      ASSERT_EQ(out[i], i == 100 + c.samples ? 1.0f : 0.0f) << c.delay << " at " << i;
    }
  }
}

TEST(ScalerModule, AddsTheOffsetThenScales) {
  // (1 + 1) * 0.5 = 1, where scaling first would give 1.5. The creation text holds the offset,
  // then the scale.
  EXPECT_EQ(render_held(*class_rig("scaler_module", 44100, "1 0.5"), 16, {1})[15], 1.0f);
  EXPECT_EQ(render_held(*class_rig("scaler_module", 44100, "-2 3"), 16, {1})[15], -3.0f);
  // Without creation values both are 0.
  EXPECT_EQ(render_held(*class_rig("scaler_module"), 16, {1})[15], 0.0f);
}

TEST(MixerWithGain, SumsItsInputsWithGlidingGains) {
  auto three = class_rig("mixer_with_gain_3");
  // Inputs of 1, 2 and 4 give each combination its own sum, so a missing or doubled input would
  // show.
  EXPECT_EQ(render_held(*three, 64, {1, 2, 4})[63], 7.0f);
  // gainId counts from 1. Halving the third input takes the sum from 7 to 1 + 2 + 2 = 5, passing
  // about 6 at sample 220.
  three->setPhysical(MixerWithGain3::gainId(3), 0.5f);
  const auto out = render_held(*three, 1000, {1, 2, 4});
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_GT(out[220], 5.0f);
  EXPECT_LT(out[220], 7.0f);
  EXPECT_EQ(out[441], 5.0f);

  auto four = class_rig("mixer_with_gain_4");
  four->loadState(" Gain4 0.25\n}\n");
  // 1 + 1 + 1 + 8 * 0.25 = 5 at index 0, with no glide from the default gain.
  EXPECT_EQ(render_held(*four, 16, {1, 1, 1, 8})[0], 5.0f);  // a loaded gain is in force at once
}

TEST(MixerWithGain, GainsAtTheOpenBoundStayFinite) {
  auto rig = class_rig("mixer_with_gain_4");
  // Each gain fits a float, but the four together make 6.8e38, beyond the float maximum of about
  // 3.4e38. A plain float sum would reach infinity, in either sign.
  rig->loadState(" Gain1 1.7e38\n Gain2 1.7e38\n Gain3 1.7e38\n Gain4 1.7e38\n}\n");
  EXPECT_TRUE(all_finite(render_held(*rig, 16, {1, 1, 1, 1})));
  EXPECT_TRUE(all_finite(render_held(*rig, 16, {-1, -1, -1, -1})));
}

TEST(ResMixerModule, InputFiveGivesTheGainInOctaves) {
  const struct {
    float octaves, factor;
  } cases[] = {{1, 2}, {-1, 0.5f}, {0, 1}, {2, 4}};
  for (const auto& c : cases) {
    auto rig = class_rig("res_mixer");
    // Output 1 adds inputs 1 and 3 (1 + 3 = 4) and output 2 inputs 2 and 4 (2 + 5 = 7). Both are
    // scaled by two to the power of input 5, so -1 gives 2 and 3.5.
    EXPECT_EQ(render_held(*rig, 16, {1, 2, 3, 5, c.octaves}, 1)[15], 4 * c.factor);
    EXPECT_EQ(render_held(*rig, 16, {1, 2, 3, 5, c.octaves}, 2)[15], 7 * c.factor);
    EXPECT_EQ(render_held(*class_rig("res_2_input_mod"), 16, {3, c.octaves})[15], 3 * c.factor);
  }
}

TEST(KaspinStereoAmp, PanLawLowersTheFarSide) {
  const struct {
    float pan, panInput, gain, left, right;
  } cases[] = {{-0.5f, 0, 1, 1, 0.5f},  {1, 0, 1.5f, 0, 1.5f}, {0, 0, 2, 2, 2},
               {0.5f, 0.25f, 1, 0.25f, 1}, {-1, -1, 1, 1, 0}};
  // Pan and its input add up and the sum is held to -1..1; the far side gets 1 - |sum| and the
  // near side keeps the full gain. 0.5 + 0.25 leaves 0.25 on the left, and -1 - 1 counts as -1, so
  // the right is 0 rather than negative.
  for (const auto& c : cases) {
    auto rig = class_rig("kaspin_stereo_amp");
    rig->setPhysical(KaspinStereoAmp::Pan, c.pan);
    rig->setPhysical(KaspinStereoAmp::Gain, c.gain);
    // 2000 frames outlast the glides of pan and gain, so the last sample shows the settled values.
    const auto left = render_held(*rig, 2000, {1, 1, c.panInput}, 1);
    // Taken from the same render as the left side, so both belong to one pass.
    const auto right = rig->track(2);
    EXPECT_FLOAT_EQ(left[1999], c.left) << c.pan;
    EXPECT_FLOAT_EQ(right[1999], c.right) << c.pan;
  }
}

TEST(KaspinStereoAmp, MessageGlidesOverTwoMillisecondsAStateLoadJumps) {
  auto rig = class_rig("kaspin_stereo_amp");
  rig->setPhysical(KaspinStereoAmp::Pan, 1);
  const auto left = render_held(*rig, 200, {1, 1, 0}, 1);
  EXPECT_EQ(left[0], 1.0f);
  EXPECT_GT(left[43], 0.0f);
  EXPECT_EQ(left[88], 0.0f);  // int(44100 / 500) samples
  auto loaded = class_rig("kaspin_stereo_amp");
  loaded->loadState(" pan 1\n}\n");
  EXPECT_EQ(render_held(*loaded, 4, {1, 1, 0}, 1)[0], 0.0f);
}

TEST(SmoothStereoSelector, SelectingAPairFadesOverTenMilliseconds) {
  std::vector<float> inputs(20);
  // Pair p, counted from 0, carries 2^p on the left and -2^p on the right, so a value names both
  // the pair and the side: pair 2 is 4 and -4.
  for (int k = 0; k < 20; ++k) inputs[k] = static_cast<float>(1 << (k / 2)) * (k % 2 ? -1 : 1);
  auto rig = class_rig("smooth_stereo_selector");
  EXPECT_EQ(render_held(*rig, 16, inputs, 1)[15], 1.0f);
  rig->setPhysical(SmoothStereoSelector::Selector, 2);
  const auto left = render_held(*rig, 1000, inputs, 1);
  const auto right = rig->track(2);
  EXPECT_EQ(left[0], 1.0f);
  // Halfway through the 441-sample fade both pairs sound at about half: 0.5 + 2 = 2.5.
  EXPECT_NEAR(left[220], 0.5f * 1 + 0.5f * 4, 0.02f);
  EXPECT_EQ(left[441], 4.0f);
  EXPECT_EQ(right[999], -4.0f);
  // None of these names a pair from 0 to 9: one is fractional, one just past the end and one
  // negative. Each fades to silence.
  for (float selector : {2.5f, 10.0f, -1.0f}) {
    rig->setPhysical(SmoothStereoSelector::Selector, selector);
    for (float x : render_held(*rig, 1000, inputs, 1)) EXPECT_GE(std::fabs(x), 0.0f);
    EXPECT_EQ(render_held(*rig, 16, inputs, 1)[15], 0.0f) << selector;
    // Going back to pair 2 for longer than a fade lets the next value start from a sounding pair
    // instead of from silence.
    rig->setPhysical(SmoothStereoSelector::Selector, 2);
    render_held(*rig, 1000, inputs, 1);
  }
}

TEST(OmbrelStereoCrossfade, MixesEachOutputWithTheOtherInput) {
  const struct {
    float crossfade, own;
  } cases[] = {{0, 0.5f}, {0.5f, 0.75f}, {1, 1}};
  for (const auto& c : cases) {
    auto rig = class_rig("ombrel_stereo_crossfade");
    // The value is loaded as state so that it is already settled within the 16 frames rendered.
    rig->loadState(" crossfade " + std::to_string(c.crossfade) + "\n}\n");
    // The own share is 0.5 + crossfade / 2: equal parts at 0, 0.75 at 0.5, and the input alone at
    // 1. With only input 1 sounding, output 2 shows the other share.
    EXPECT_FLOAT_EQ(render_held(*rig, 16, {1, 0}, 1)[15], c.own);
    EXPECT_FLOAT_EQ(rig->track(2)[15], 1 - c.own);
  }
}

class RoutingState : public ::testing::TestWithParam<StateCase> {};

TEST_P(RoutingState, MessagesAndStateTextRoundTrip) { expect_state_round_trip(GetParam()); }

// The last argument names each test after its module key. gtest needs these names to be unique, so
// a second row for the same key would need a different naming.
INSTANTIATE_TEST_SUITE_P(
    Types, RoutingState,
    ::testing::Values(
        StateCase{"ombrel_gain", OmbrelGain::Gain, 2, " gain 2\n"},
        StateCase{"micro_delay", MicroDelay::Delay, 0.004f, " delay 0.004\n"},
        StateCase{"mixer_with_gain_3", MixerWithGain3::gainId(2), 0.5f, " Gain2 0.5\n"},
        StateCase{"mixer_with_gain_4", MixerWithGain4::gainId(4), 3, " Gain4 3\n"},
        StateCase{"kaspin_stereo_amp", KaspinStereoAmp::Pan, -0.25f, " pan -0.25\n"},
        StateCase{"smooth_stereo_selector", SmoothStereoSelector::Selector, 3, " Selector 3\n"},
        StateCase{"ombrel_stereo_crossfade", OmbrelStereoCrossfade::Crossfade, 0.5f,
                  " crossfade 0.5\n"}),
    [](const auto& info) { return std::string(info.param.key); });

}  // namespace
