// The smoothed variable hands out the address of its ramp's current value, also through the
// model switcher, and glides as the ramp does.
#include <gtest/gtest.h>

#include "dsp/smooth_var.h"

namespace {

TEST(SmoothVar, ValueIsTheRampsCurrentValueByAddress) {
  ep::SmoothModelSwitcher switcher;
  SmoothVar& var = switcher;
  var.ramp = {0, 0, 0, 0, 4};
  EXPECT_EQ(var.value(), &var.ramp.current);
  var.ramp.retarget(1);
  for (int i = 0; i < 3; ++i) var.ramp.advance();
  EXPECT_FLOAT_EQ(*var.value(), 0.75f);
  var.ramp.advance();
  EXPECT_EQ(*var.value(), 1.0f);
}

}  // namespace
