// The rules of the setup dialog's channel list and of the window's CPU meter: pair texts,
// switching channels within their limits, and the meter's text and colour.
#include <gtest/gtest.h>

#include "standalone/device_settings_panel.h"
#include "standalone/standalone_window.h"

namespace {

// A shared start is cut from the second name only, ignoring case, and ends before the first name's
// last character: "Out" and "Output 2" share just "Ou", which leaves "tput 2". The leading space
// of " playback_1 " leaves nothing shared, so both names stay whole, trimmed. An odd last name is
// paired with an empty one.
TEST(ChannelPairs, TextsJoinEachPairLeavingOutTheirCommonStart) {
  struct Case {
    juce::StringArray names;
    juce::StringArray pairs;
  };
  const Case cases[] = {
      {{"Out 1", "Out 2"}, {"Out 1 + 2"}},
      {{"Left", "Right"}, {"Left + Right"}},
      {{"Out", "Output 2"}, {"Out + tput 2"}},
      {{"out 1", "OUT 2", "Out 5"}, {"out 1 + 2", "Out 5 + "}},
      {{" playback_1 ", "playback_2"}, {"playback_1 + playback_2"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(channelPairTexts(c.names), c.pairs) << c.names.joinIntoString("|");
}

// The set holding exactly the listed channel indices: {0, 2} gives binary 101, and an empty list
// gives zero.
juce::BigInteger bits(std::initializer_list<int> set) {
  juce::BigInteger result;
  for (int b : set) result.setBit(b);
  return result;
}

TEST(ChannelFlip, KeepsTheCountWithinItsLimits) {
  struct Case {
    const char* what;
    std::initializer_list<int> before;
    int index, min, max;
    std::initializer_list<int> after;
  };
  // At the maximum, the channel dropped is the one at the far end from the new index, so {2, 3}
  // with 0 becomes {0, 2}. An empty set has nothing to drop, and the channel goes on even with a
  // maximum of 0.
  const Case cases[] = {
      {"the last pair stays on", {0}, 0, 1, 1, {0}},
      {"another pair moves the one", {0}, 2, 1, 1, {2}},
      {"below the lowest drops the highest", {2, 3}, 0, 1, 2, {0, 2}},
      {"above the lowest drops the lowest", {1, 3}, 5, 0, 2, {3, 5}},
      {"room left adds", {1}, 4, 0, 3, {1, 4}},
      {"above the minimum clears", {1, 4}, 4, 1, 3, {1}},
      {"an empty set with no room", {}, 3, 0, 0, {3}},
  };
  for (const auto& c : cases) {
    auto set = bits(c.before);
    flipChannel(set, c.index, c.min, c.max);
    EXPECT_EQ(set, bits(c.after)) << c.what;
  }
}

// The stand-alone's limits: exactly one pair of two outputs on eight.
TEST(ChannelFlip, PairsOfAnEightOutputDeviceMoveTheActivePair) {
  const ChannelLimits limits{0, 0, 2, 2, true};
  juce::AudioDeviceManager::AudioDeviceSetup setup;
  setup.outputChannels = bits({0, 1});
  toggleChannelRow(setup, 1, 0, limits);
  EXPECT_EQ(setup.outputChannels, bits({0, 1})) << "the ticked pair stays";
  // Cleared even though the channels did not change; while it is set, the device manager picks
  // default channels over outputChannels.
  EXPECT_FALSE(setup.useDefaultOutputChannels);
  // Row n stands for outputs 2n and 2n + 1, so row 3 is 6 and 7.
  toggleChannelRow(setup, 1, 3, limits);
  EXPECT_EQ(setup.outputChannels, bits({6, 7}));
  setup.outputChannels = bits({3});  // a half pair counts as the pair
  toggleChannelRow(setup, 1, 1, limits);
  EXPECT_EQ(setup.outputChannels, bits({2, 3}));
}

TEST(CpuMeter, ShowsTruncatedPercentInItsColour) {
  const juce::Colour grey(230, 230, 230), orange(255, 165, 0), red(255, 0, 0);
  struct Case {
    double load;
    const char* text;
    juce::Colour colour;
  };
  // Both thresholds belong to the higher colour, and truncating keeps 0.8999 at 89% while it is
  // still orange. A load over 1 is not capped.
  const Case cases[] = {
      {0.0, "0%", grey},      {0.12, "12%", grey},     {0.7499, "74%", grey},
      {0.75, "75%", orange},  {0.8999, "89%", orange}, {0.9, "90%", red},
      {1.5, "150%", red},
  };
  for (const auto& c : cases) {
    const auto reading = cpuMeterReading(c.load);
    EXPECT_EQ(reading.text, c.text) << c.load;
    EXPECT_EQ(reading.colour, c.colour) << c.load;
  }
}

}  // namespace
