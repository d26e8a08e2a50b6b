// The logic records: every gate's truth table at the 0.1 threshold (exactly 0.1 is neither
// true nor false) frame by frame and block by block, and the toggle's edges, reset and chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/analog/control/logic.h"
#include "tests/support/record_rig.h"

namespace {

struct GateCase {
  ModuleRecord* (*create)(const char*);
  const char* key;
  float x;
  float y;
  float expected;
};

const GateCase kGateCases[] = {
    {create_logical_and, "logical_and", 0.1f, 5, 0},
    {create_logical_and, "logical_and", 0.1000001f, 5, 1},
    {create_logical_and, "logical_and", 0, 5, 0},
    {create_logical_nand, "logical_nand", 0.1000001f, 5, 0},
    {create_logical_nand, "logical_nand", 0.1f, 5, 1},
    {create_logical_or, "logical_or", 0, 0.2f, 1},
    {create_logical_or, "logical_or", 0.1f, 0.1f, 0},
    {create_logical_nor, "logical_nor", 0, 0.05f, 1},
    {create_logical_nor, "logical_nor", 0.2f, 0, 0},
    {create_logical_xor, "logical_xor", 0.1f, 0, 1},
    {create_logical_xor, "logical_xor", 0.2f, 0.3f, 0},
    {create_logical_xor, "logical_xor", 0, 0.05f, 0},
    {create_logical_xor, "logical_xor", 0.5f, 0, 1},
    {create_logical_less, "logical_less", 0.3f, 0.3f, 0},
    {create_logical_less, "logical_less", -2, -1, 1},
    {create_logical_less, "logical_less", 1, -1, 0},
    {create_logical_not, "logical_not", 0.1f, 0, 1},
    {create_logical_not, "logical_not", -1, 0, 1},
    {create_logical_not, "logical_not", 0.2f, 0, 0},
};

TEST(LogicGates, TruthTablesAtTheThresholdFrameByFrameAndInBlocks) {
  for (const GateCase& c : kGateCases) {
    RecordRig rig(c.create("44100 1024 g"));
    ModuleRecord* record = rig.record();
    EXPECT_STREQ(record->type_key, c.key);
    const int inputs = record->input_count;
    std::fill(rig.input(1), rig.input(1) + 64, c.x);
    if (inputs == 2) std::fill(rig.input(2), rig.input(2) + 64, c.y);
    record->process(record, 64);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.output(1)[i], c.expected) << c.key << " " << c.x;
    rig.output(1)[0] = -1;
    record->tick(record);
    EXPECT_EQ(rig.output(1)[0], c.expected) << c.key << " " << c.x << " " << c.y;
    EXPECT_EQ(rig.saveState(), "");
  }
}

TEST(LogicGates, EachFrameStandsAlone) {
  RecordRig rig(create_logical_and("44100 1024 g"));
  const std::vector<float> x{0, 1, 1, 0, 1}, y{1, 1, 0, 1, 1};
  std::copy(x.begin(), x.end(), rig.input(1));
  std::copy(y.begin(), y.end(), rig.input(2));
  rig.process(5);
  EXPECT_EQ(std::vector<float>(rig.output(1), rig.output(1) + 5), (std::vector<float>{0, 1, 0, 0, 1}));
}

// Both outputs start at 0, so a 1 on the first frame is an edge.
int rising_edges(const float* x, int frames) {
  int edges = 0;
  for (int i = 0; i < frames; ++i) edges += x[i] > (i == 0 ? 0.0f : x[i - 1]);
  return edges;
}

class Toggle : public ::testing::Test {
protected:
  Toggle() : rig(create_toggle("44100 1024 t")) {}
  // Runs the two inputs frame by frame through the block routine, one block per call.
  std::vector<float> run(const std::vector<float>& clock, const std::vector<float>& reset) {
    std::copy(clock.begin(), clock.end(), rig.input(1));
    std::copy(reset.begin(), reset.end(), rig.input(2));
    rig.process(static_cast<int>(clock.size()));
    return std::vector<float>(rig.output(1), rig.output(1) + clock.size());
  }
  RecordRig rig;
};

TEST_F(Toggle, FlipsOnceForEveryRisingClockEdge) {
  EXPECT_EQ(run({0, 1, 1, 1, 0, 0.1f, 0, 2, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}),
            (std::vector<float>{0, 1, 1, 1, 1, 1, 1, 0, 0}));
  // Held high across blocks: no new edge.
  EXPECT_EQ(run({1, 1}, {0, 0}), (std::vector<float>{1, 1}));
  EXPECT_EQ(run({1, 1}, {0, 0}), (std::vector<float>{1, 1}));
}

TEST_F(Toggle, TheResetEdgeClearsBeforeTheClockOnTheSameFrame) {
  EXPECT_EQ(run({1, 0, 1, 0}, {0, 0, 1, 1}), (std::vector<float>{1, 1, 1, 1}));
  // While reset stays high clock edges still toggle; only the reset's rising edge clears.
  EXPECT_EQ(run({1, 0, 0}, {1, 0, 1}), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(run({1, 0, 0}, {0, 0, 0}), (std::vector<float>{1, 1, 1}));
}

TEST_F(Toggle, AChainOfTogglesHalvesTheClockAtEveryStage) {
  RecordRig second(create_toggle("44100 1024 t2"));
  second.connect(1, rig.output(1));
  std::vector<float> clock(64);
  for (int i = 0; i < 64; ++i) clock[i] = i % 2 == 0 ? 1.0f : 0.0f;  // 32 rising edges
  run(clock, std::vector<float>(64, 0));
  second.process(64);
  EXPECT_EQ(rising_edges(rig.output(1), 64), 16);
  EXPECT_EQ(rising_edges(second.output(1), 64), 8);
  EXPECT_EQ(rig.setInt(1, 3), 0);
  EXPECT_EQ(rig.saveState(), "");
}

}  // namespace
