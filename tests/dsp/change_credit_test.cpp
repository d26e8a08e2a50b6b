// The rate limit on the work an input's changes cause: what noise, played notes and a held
// stretch get from it.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/change_credit.h"

namespace {

// The frames at which a credit grants changes wanted at the given frames.
std::vector<int> granted(ChangeCredit& credit, const std::vector<bool>& wanted) {
  std::vector<int> frames;
  for (int f = 0; f < static_cast<int>(wanted.size()); ++f)
    if (credit.take_edge(wanted[f])) frames.push_back(f);
  return frames;
}

// Noise wanting a change every frame: a burst, then one in 20 frames, never two closer.
TEST(ChangeCredit, NoiseGetsABurstThenOneChangeIn20Frames) {
  ChangeCredit credit;
  const std::vector<int> frames = granted(credit, std::vector<bool>(10000, true));
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(std::vector<int>(frames.begin(), frames.begin() + 3), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(frames.size(), 3 + (10000 - 1) / kEdgeCreditFrames);  // then every 20th frame
  for (std::size_t i = 3; i < frames.size(); ++i)
    EXPECT_EQ(frames[i] - frames[i - 1], i == 3 ? 18 : kEdgeCreditFrames) << i;
}

// Played notes: after a held stretch a retrigger's two edges 16 frames apart, on a pitch moving
// once a countdown (a change every 21 frames), all come at the frame they are wanted.
TEST(ChangeCredit, PlayedEdgesOnAMovingPitchComeAtOnce) {
  ChangeCredit credit;
  std::vector<bool> wanted(2000, false);
  std::vector<int> expected;
  for (int f = 0; f < 2000; f += 21) wanted[f] = true;
  wanted[1000] = wanted[1016] = true;
  for (int f = 0; f < 2000; ++f)
    if (wanted[f]) expected.push_back(f);
  EXPECT_EQ(granted(credit, wanted), expected);
}

// Nothing wanted takes nothing: the credit stays full however long the input rests.
TEST(ChangeCredit, ARestSpendsNoCredit) {
  ChangeCredit credit;
  EXPECT_TRUE(granted(credit, std::vector<bool>(100000, false)).empty());
  const std::vector<int> frames = granted(credit, std::vector<bool>(3, true));
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));
}

}  // namespace
