// A saved block loaded into another record of its kind, as a preset load reaches it: the record
// marked saved and observed, so that what it reports after the load can be checked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/record_rig.h"

// Loads the body into copy, expects it to save the same text, answers the reported ids in order.
inline std::vector<int> load_and_report(RecordRig& copy, const std::string& saved) {
  RecordingWriter writer;
  copy.observe(&writer);
  copy.record()->saved = 1;
  EXPECT_EQ(copy.loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy.saveState(), saved);
  copy.observe(nullptr);
  std::vector<int> reported;
  for (const auto& r : writer.reports) reported.push_back(r.parameterId);
  return reported;
}
