// The base engine: silence on both outputs when both are given, nothing written otherwise, and
// the exported count following an overridden parameter count.
#include "script/synth/zub_dsp_interface.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ZubDSPInterface, BaseProcessClearsBothOutputsOnlyWhenBothAreGiven) {
  ZubDSPInterface engine;
  std::vector<float> left(8, 1.0f), right(8, 1.0f);
  float* both[] = {left.data(), right.data()};
  EXPECT_FALSE(engine.process(nullptr, nullptr, nullptr, both, 5, 0, 2, nullptr));
  EXPECT_EQ(std::vector<float>({0, 0, 0, 0, 0, 1, 1, 1}), left);
  EXPECT_EQ(std::vector<float>({0, 0, 0, 0, 0, 1, 1, 1}), right);

  std::vector<float> untouched(8, 1.0f);
  float* oneMissing[] = {untouched.data(), nullptr};
  EXPECT_FALSE(engine.process(nullptr, nullptr, nullptr, oneMissing, 8, 0, 2, nullptr));
  EXPECT_EQ(std::vector<float>(8, 1.0f), untouched);
  EXPECT_FALSE(engine.process(nullptr, nullptr, nullptr, nullptr, 8, 0, 2, nullptr));
}

TEST(ZubDSPInterface, ExportedCountFollowsAnOverriddenParameterCount) {
  struct ThreeParameters : ZubDSPInterface {
    uint64_t getParameterCount() override { return 3; }
  } engine;
  EXPECT_EQ(3u, engine.getExportedParameterCount());
  EXPECT_TRUE(engine.open(44100.0f));
  EXPECT_EQ(0, engine.specialRequest(12345, nullptr, nullptr));
}

}  // namespace
