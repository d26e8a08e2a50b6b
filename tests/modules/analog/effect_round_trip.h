// The state check of the effect records whose controls are their own fields: every listed id's
// answer sent back changes nothing, and a fresh record loads the saved text to the same text.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/support/record_rig.h"

inline std::string expect_ids_round_trip(RecordRig& rig, std::initializer_list<int> ids,
                                         ModuleRecord* fresh) {
  const std::string text = rig.saveState();
  for (const int id : ids) {
    t_parameter_message answer = rig.get(id);
    rig.record()->set_parameter(rig.record(), &answer);
    EXPECT_EQ(rig.saveState(), text) << "id " << id;
  }
  RecordRig copy(fresh);
  EXPECT_EQ(copy.loadState(text + "}"), 0);
  EXPECT_EQ(copy.saveState(), text);
  return text;
}
