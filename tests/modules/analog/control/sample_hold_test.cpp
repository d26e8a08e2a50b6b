// The sample and hold: sampling at the trigger's rising edge (exactly 0.1 neither samples nor
// re-arms), the manual control that samples once and freezes, its messages; the inverter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "modules/analog/control/sample_hold.h"
#include "tests/support/record_rig.h"

namespace {

class Hold : public ::testing::Test {
protected:
  Hold() : rig(create_hold("1024 sh")) {}
  // One block: the trigger frames and a ramp 1, 2, 3 ... as the signal to sample.
  std::vector<float> run(const std::vector<float>& trigger, float first = 1) {
    for (size_t i = 0; i < trigger.size(); ++i) {
      rig.input(1)[i] = trigger[i];
      rig.input(2)[i] = first + static_cast<float>(i);
    }
    rig.process(static_cast<int>(trigger.size()));
    return std::vector<float>(rig.output(1), rig.output(1) + trigger.size());
  }
  RecordRig rig;
};

TEST_F(Hold, SamplesOnTheFrameTheTriggerRisesAndAgainOnlyAfterItFell) {
  EXPECT_EQ(run({0, 0, 1, 1, 1, 0, 0, 1}), (std::vector<float>{0, 0, 3, 3, 3, 3, 3, 8}));
  // Held high over a whole block: sampled once, at the edge.
  EXPECT_EQ(run({1, 1, 1}, 20), (std::vector<float>{8, 8, 8}));
  EXPECT_EQ(run({0, 1, 1}, 30), (std::vector<float>{8, 31, 31}));
}

TEST_F(Hold, ATriggerOfExactlyATenthNeitherSamplesNorReArms) {
  EXPECT_EQ(run({0.1f, 0.1f, 0.2f, 0.1f, 0.2f, 0, 0.2f}),
            (std::vector<float>{0, 0, 3, 3, 3, 3, 7}));
}

TEST_F(Hold, TheHoldControlSamplesOnceThenFreezesUntilReleased) {
  run({0, 1, 0});  // holds 2
  rig.setInt(kHoldControlId, 1);
  EXPECT_EQ(run({0, 1, 0, 1}, 10), (std::vector<float>{10, 10, 10, 10}));
  rig.setFloat(kHoldControlId, 1.5f);  // set again: one new sample
  EXPECT_EQ(run({1, 0}, 20), (std::vector<float>{20, 20}));
  EXPECT_EQ(rig.get(kHoldControlId).value.as_int, 1);
  rig.setInt(kHoldControlId, 0);
  EXPECT_EQ(run({0, 1}, 30), (std::vector<float>{20, 31}));
  EXPECT_EQ(rig.get(kHoldControlId).value.as_int, 0);
  EXPECT_EQ(rig.setPhysical(kHoldControlId, 1), 0);  // kind 7 is not taken
  EXPECT_EQ(run({0}, 40), (std::vector<float>{31}));
}

TEST_F(Hold, AnswersOnlyItsControlAndSavesNothing) {
  int result = 0;
  const t_parameter_message answer = rig.get(kHoldControlId, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answer.kind, kMessageMidiInt);
  for (int id : {0, 2, kOnOffParameterId}) {  // ids it has no parameter for
    rig.get(id, &result);
    EXPECT_EQ(result, 1) << id;
  }
  rig.setInt(kHoldControlId, 1);
  EXPECT_EQ(rig.saveState(), "");
  EXPECT_EQ(rig.loadState(" Hold 0 other 5 }"), 0);
  EXPECT_EQ(rig.get(kHoldControlId).value.as_int, 1);
  rig.echoEveryParameter();
  EXPECT_EQ(rig.get(kHoldControlId).value.as_int, 1);
  rig.record()->tick(rig.record());
  EXPECT_STREQ(rig.record()->type_key, "hold");
  EXPECT_STREQ(rig.record()->name, "sh");
}

TEST(HoldCreation, TheTextIsTheBlockSizeAndTheName) {
  for (const char* bad : {"", "sh", "1024 {", "x 1024 sh"}) EXPECT_EQ(create_hold(bad), nullptr) << bad;
  RecordRig rig(create_hold("512"));
  EXPECT_STREQ(rig.record()->name, "");
}

TEST(Inverter, FlipsTheSign) {
  RecordRig rig(create_inverter("44100 1024 inv"));
  const std::vector<float> x{0.5f, -2, 0, 3};
  std::copy(x.begin(), x.end(), rig.input(1));
  rig.process(4);
  EXPECT_EQ(std::vector<float>(rig.output(1), rig.output(1) + 4), (std::vector<float>{-0.5f, 2, -0.0f, -3}));
  EXPECT_TRUE(std::signbit(rig.output(1)[2]));
  rig.input(1)[0] = 7;
  rig.record()->tick(rig.record());
  EXPECT_EQ(rig.output(1)[0], -7);
  EXPECT_EQ(rig.saveState(), "");
  EXPECT_STREQ(rig.record()->type_key, "inverter");
}

}  // namespace
