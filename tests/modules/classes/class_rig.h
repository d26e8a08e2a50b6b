// Shared pieces of the class module tests: a record created by type key from the creator table,
// constant and impulse inputs, and the state round trip every type must pass.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/creator_table.h"
#include "tests/support/record_rig.h"

// The record of a type key, created from "<rate> 1024 <arguments> <name>".
inline std::unique_ptr<RecordRig> class_rig(const char* key, int rate = 44100,
                                            const std::string& arguments = "") {
  const ModuleCreator create = class_creator_table().creator(key);
  EXPECT_NE(create, nullptr) << key;
  const std::string text = std::to_string(rate) + " 1024 " + arguments + " test";
  return std::make_unique<RecordRig>(create(text.c_str()));
}

// Renders frames with every input held at the given values (missing ones 0); answers output n
// (nothing for a module without it).
inline std::vector<float> render_held(RecordRig& rig, int frames,
                                      const std::vector<float>& inputs, int output = 1,
                                      int block = 256) {
  rig.clearTracks();
  rig.render(frames, block, [&](int, int count) {
    for (int k = 0; k < rig.record()->input_count; ++k) {
      const float v = k < static_cast<int>(inputs.size()) ? inputs[k] : 0.0f;
      for (int i = 0; i < count; ++i) rig.input(k + 1)[i] = v;
    }
  });
  if (output > rig.record()->output_count) return {};  // a meter has nothing to answer
  return rig.track(output);
}

// One parameter moved off its default by message, and the state line it then writes.
struct StateCase {
  const char* key;
  int id;
  float value;
  const char* line;
};

inline void PrintTo(const StateCase& c, std::ostream* os) { *os << c.key; }

// Set, let any glide arrive, save; get-then-set changes nothing; another record loads the same.
inline void expect_state_round_trip(const StateCase& c) {
  auto rig = class_rig(c.key);
  rig->setPhysical(c.id, c.value);
  rig->render(4096, 1024, nullptr);
  const std::string saved = rig->saveState();
  EXPECT_NE(saved.find(c.line), std::string::npos) << saved;
  rig->echoEveryParameter();
  EXPECT_EQ(rig->saveState(), saved);
  auto copy = class_rig(c.key);
  EXPECT_EQ(copy->loadState(saved + "}\n"), 0);
  EXPECT_EQ(copy->saveState(), saved);
}
