// The state check every record with a parameter list passes: echoing each parameter's answer
// back changes nothing, and a fresh record loads the saved text to the same text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// Loads a saved text into `fresh` (taken over), saved and observed: it saves the same text again;
// answers the ids it reported, in order.
inline std::vector<int> expect_load_reports(ModuleRecord* fresh, const std::string& text) {
  RecordRig copy(fresh);
  RecordingWriter writer;
  copy.observe(&writer);
  module_set_saved(copy.record(), 1);
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  std::vector<int> ids;
  for (const auto& r : writer.reports) ids.push_back(r.parameterId);
  return ids;
}
