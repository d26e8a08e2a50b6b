// The mixer: its sums in blocks and frame by frame, the input count its creation text gives and
// the key every one of its catalogue types saves under.
#include <gtest/gtest.h>

#include <string>

#include "modules/analog/control/mixer.h"
#include "tests/support/record_rig.h"

namespace {

TEST(Plus, SumsItsInputsInBlocksAndFrameByFrame) {
  RecordRig rig(create_plus("44100 1024 3 sum"));
  ASSERT_NE(rig.record(), nullptr);
  for (int k = 1; k <= 3; ++k)
    for (int i = 0; i < 64; ++i) rig.input(k)[i] = static_cast<float>(k);
  rig.process(64);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(rig.output(1)[i], 1.0f + 1e-22f + 2.0f + 3.0f) << i;
  rig.record()->tick(rig.record());
  EXPECT_EQ(rig.output(1)[0], 6.0f);
  EXPECT_STREQ(rig.record()->type_key, "plus");
  EXPECT_EQ(rig.saveState(), "");
}

TEST(Plus, TakesItsInputCountFromTheCreationText) {
  struct Case {
    const char* text;
    int inputs;  // 0: no record
  } cases[] = {{"44100 1024 5 m", 5}, {"44100 1024 8 voices", 8}, {"44100 1024 1 one", 1},
               {"44100 1024 0 none", 0}, {"44100 1024 2000 wide", 0}, {"44100 1024 nan m", 0},
               {"44100 1024 2 {", 0}};
  for (const Case& c : cases) {
    ModuleRecord* record = create_plus(c.text);
    if (!c.inputs) {
      EXPECT_EQ(record, nullptr) << c.text;
      continue;
    }
    RecordRig rig(record);
    ASSERT_NE(record, nullptr) << c.text;
    EXPECT_EQ(record->input_count, c.inputs) << c.text;
    EXPECT_EQ(record->output_count, 1) << c.text;
  }
}

}  // namespace
