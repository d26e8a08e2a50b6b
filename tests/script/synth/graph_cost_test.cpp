// The bound of a graph's work: every type a script adds by key has a cost per frame in the
// table, a graph summed past the bound is refused at the addition that passes it (the error
// names the module's type, the total and the bound), a graph below it is built, and the
// capability table shows it beside add and addPoly, and the bound of voices beside addPoly and
// setPolyphony.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "modular/type_repository.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_input_bounds.h"
#include "script/synth/lua_synth.h"
#include "script/synth/module_costs.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/script/synth/sweep/swept_types.h"

namespace graph_cost_test {
namespace {

// Sorted, each a whole number of floors, and one row for every type a script adds by key (the
// inner modes, made by their geometry types, are charged the table's highest).
TEST(GraphCost, TheTableCostsEveryTypeAddedByKey) {
  const auto costs = module_costs();
  for (std::size_t i = 0; i < costs.size(); ++i) {
    EXPECT_TRUE(costs[i].nanoseconds > 0 && costs[i].nanoseconds % kModuleCostFloor == 0)
        << costs[i].key;
    if (i > 0) {
      EXPECT_LT(std::strcmp(costs[i - 1].key, costs[i].key), 0) << costs[i].key;
    }
  }
  const CTypeRepository& repository = sweep_repository();
  std::string missing;
  for (uint32_t i = 0; i < repository.moduleTypeCount(); ++i) {
    const char* key = repository.moduleTypeAt(i)->key();
    if (!repository.moduleTypeAt(i)->creator() || is_inner_type(key)) continue;
    bool listed = false;
    for (const ModuleCost& cost : costs) listed = listed || std::strcmp(cost.key, key) == 0;
    if (!listed) missing += std::string(" ") + key;
  }
  EXPECT_TRUE(missing.empty()) << "not in the cost table:" << missing;
  unsigned highest = 0;
  for (const ModuleCost& cost : costs) highest = std::max(highest, cost.nanoseconds);
  EXPECT_EQ(module_frame_cost("multi_mode"), highest);
}

// The error a graph script's build raised, without the position of its line; empty when it
// built. `position` tells whether the error had one.
std::string build_error(const std::string& body, bool& position) {
  ScriptSynthRig rig;
  EXPECT_TRUE(rig.bind("return function(g) " + body + " end"));
  if (rig.engine.prepare(ScriptSynthRig::kRate)) return "";
  const std::string& error = rig.engine.synth()->buildError();
  const std::size_t line = error.find("]:1: ");
  position = line != std::string::npos;
  return position ? error.substr(line + 5) : error;
}

std::string additions(int count, const char* call, const char* key) {
  return "for i = 1, " + std::to_string(count) + " do g." + call + "('m' .. i, '" + key +
         "') end";
}

TEST(GraphCost, AGraphPastTheBoundIsRefusedAtTheAdditionThatPassesIt) {
  const unsigned amp = module_frame_cost("guitar_amplifier");
  // A costly voice whose copies stay far inside the engine's memory cap (256 brass voices do not).
  const unsigned plate = module_frame_cost("plate");
  const int fitting = static_cast<int>(kGraphCostBound.most / amp);
  const int fittingPlates = static_cast<int>(kGraphCostBound.most / (256ull * plate));
  const std::string bound = script_bound_refusal(nullptr, kGraphCostBound);
  const struct {
    std::string body;
    std::string error;  // empty: built
  } rows[] = {
      // The mono graph an attack built: 3,440 amplifiers, each block many times its length.
      {additions(3440, "add", "guitar_amplifier"),
       "add: module m" + std::to_string(fitting + 1) + " (guitar_amplifier, " +
           std::to_string(amp) + " ns a frame, 1 voice) would bring the graph to " +
           std::to_string((fitting + 1ull) * amp) + "; " + bound},
      {additions(fitting, "add", "guitar_amplifier"), ""},
      {"g.setPolyphony(256) " + additions(fittingPlates + 1, "addPoly", "plate"),
       "addPoly: module m" + std::to_string(fittingPlates + 1) + " (plate, " +
           std::to_string(plate) + " ns a frame, 256 voices) would bring the graph to " +
           std::to_string((fittingPlates + 1ull) * 256 * plate) + "; " + bound},
      // What an instrument holds: a voice of 16 copies with its keyboard, and a few effects.
      {"g.setPolyphony(16) g.add('keys', 'polyvkey', '16 0 4') g.addPoly('v', 'brass') "
       "g.addPoly('e', 'adsr') g.add('amp', 'guitar_amplifier') g.add('r', 'plate')",
       ""},
  };
  for (const auto& row : rows) {
    bool position = false;
    EXPECT_EQ(build_error(row.body, position), row.error) << row.body;
    if (!row.error.empty()) {
      EXPECT_TRUE(position) << row.body;
    }
  }
}

// The graph's total is the sum over its modules' voices; a build starts again from nothing.
TEST(GraphCost, TheTotalCountsEveryVoiceOnceAndStartsAgainAtEachBuild) {
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) g.setPolyphony(4) g.addPoly('v', 'brass') "
                       "g.add('m', 'vca') end"));
  const unsigned long long expected = 4ull * module_frame_cost("brass") + module_frame_cost("vca");
  ASSERT_TRUE(rig.engine.prepare(ScriptSynthRig::kRate));
  EXPECT_EQ(rig.engine.synth()->frameCost(), expected);
  ASSERT_TRUE(rig.engine.prepare(48000));
  EXPECT_EQ(rig.engine.synth()->frameCost(), expected);
}

TEST(GraphCost, TheCapabilityTableShowsTheBoundsBesideTheCallsTheyBound) {
  const struct {
    const char* call;
    const ScriptInputBound& bound;
  } rows[] = {{"add", kGraphCostBound},
              {"addPoly", kGraphCostBound},
              {"addPoly", kGraphVoicesBound},
              {"setPolyphony", kGraphVoicesBound}};
  for (const auto& row : rows)
    for (const char* library : {"synthGraphLib.", "synthGraph."}) {
      const std::string name = std::string(library) + row.call;
      const ScriptCapability* entry = find_script_capability(name.c_str());
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_NE(shown_script_capability(*entry).find(script_bound_text(row.bound)),
                std::string::npos)
          << name;
    }
}

}  // namespace
}  // namespace graph_cost_test
