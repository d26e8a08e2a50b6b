// The state check every record with a parameter list passes: echoing each parameter's answer
// back changes nothing, and a fresh record loads the saved text to the same text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/record_rig.h"

// Answers the saved text; `fresh` is a new record of the same type (taken over).
inline std::string expect_parameters_round_trip(RecordRig& rig, ModuleRecord* fresh) {
  const std::string text = rig.saveState();
  rig.echoEveryParameter();
  EXPECT_EQ(rig.saveState(), text);
  RecordRig copy(fresh);
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  return text;
}
