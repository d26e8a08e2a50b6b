// The brass record: creation text, the parameter list and its state text, the shared tanh.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "modules/wave_guide/brass.h"
#include "modules/wave_guide/brass_record.h"
#include "tests/support/record_rig.h"

namespace {

TEST(BrassRecord, CreatesFromItsCreationText) {
  RecordRig rig(create_brass("48000 512 horn"));
  const brass::Brass& b = brass::brass_of(rig.record());
  EXPECT_EQ(b.fs, 48000);
  EXPECT_EQ(b.fs_half, 24000);
  EXPECT_NEAR(b.fs_low, 2.93004, 1e-5);
  EXPECT_STREQ(rig.record()->name, "horn");
  EXPECT_STREQ(rig.record()->type_key, "brass");
}

}  // namespace
