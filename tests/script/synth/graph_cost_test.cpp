// The bound of a graph's work: every type a script adds by key has a cost per frame in the
// table, following its count field (modes, voices, inputs); a graph whose sum at the rate it is
// built for passes its share of real time is refused at the addition that passes it (the error
// names the module's type, its cost, the total and the bound), at every prepare and change of
// rate; a graph below it is built; the capability table shows it beside add and addPoly, and the
// bound of voices beside addPoly and setPolyphony; and the guide's figures are what a build
// gives.
#include <gtest/gtest.h>
#include <valgrind/valgrind.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "modular/type_repository.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_input_bounds.h"
#include "script/synth/lua_synth.h"
#include "script/synth/module_costs.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/script/synth/sweep/swept_types.h"
#include "tests/support/tree_paths.h"

namespace graph_cost_test {
namespace {

// Sorted, each at least the floor, its least no more than its most and equal to it for a type
// without a count field (or one whose count takes one value), and one row for every type a script
// adds by key (the inner modes, made by their geometry types, are charged the table's highest).
TEST(GraphCost, TheTableCostsEveryTypeAddedByKey) {
  const auto costs = module_costs();
  const CTypeRepository& repository = sweep_repository();
  for (std::size_t i = 0; i < costs.size(); ++i) {
    EXPECT_TRUE(costs[i].least >= kModuleCostFloor && costs[i].least <= costs[i].nanoseconds)
        << costs[i].key;
    EXPECT_TRUE(costs[i].higher[0] >= kModuleCostFloor && costs[i].higher[1] >= kModuleCostFloor)
        << costs[i].key;
    const ZUBModuleTypeUse* type = repository.findModuleType(costs[i].key);
    if (type && creation_defaults_counted(*type, false) == creation_defaults_counted(*type, true)) {
      EXPECT_EQ(costs[i].least, costs[i].nanoseconds) << costs[i].key;
    }
    if (i > 0) {
      EXPECT_LT(std::strcmp(costs[i - 1].key, costs[i].key), 0) << costs[i].key;
    }
  }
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
  for (const ModuleCost& cost : costs)
    highest = std::max({highest, cost.nanoseconds, cost.higher[0], cost.higher[1]});
  EXPECT_EQ(module_frame_cost("multi_mode"), highest);
}

const ModuleCost& row_of(const char* key) {
  for (const ModuleCost& cost : module_costs())
    if (std::strcmp(cost.key, key) == 0) return cost;
  static const ModuleCost none{"", 0, 0, {0, 0}};
  ADD_FAILURE() << key << " has no row";
  return none;
}

// The row's least plus the count's share of the rest, rounded up.
unsigned between(const char* key, double share) {
  const ModuleCost& row = row_of(key);
  return static_cast<unsigned>(std::ceil(row.least + (row.nanoseconds - row.least) * share));
}

// A module's cost follows the field its work grows with, held to the field's range; what else a
// creation text says costs nothing more.
TEST(GraphCost, AModulesCostFollowsItsCountField) {
  const struct {
    const char* key;
    const char* init;  // the fields after the opening; empty: the defaults
    unsigned cost;
  } rows[] = {
      {"marimba", "1 261.62 10 50 0.3 0.3", row_of("marimba").nanoseconds},
      {"marimba", "1 261.62 10 1 0.3 0.3", row_of("marimba").least},
      {"marimba", "", between("marimba", 10.0 / 49)},
      {"marimba", "1 261.62 10 11 0.3 0.3", between("marimba", 10.0 / 49)},
      {"marimba", "1 261.62 10 900 0.3 0.3", row_of("marimba").nanoseconds},
      {"string", "1 261.62 10 0 50 0.2 0.2", row_of("string").nanoseconds},
      {"string", "", between("string", 10.0 / 49)},
      {"plate", "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25", between("plate", 24.0 / 49)},
      {"polyvkey", "1 0 32", row_of("polyvkey").nanoseconds},
      {"polyvkey", "1 0 1", row_of("polyvkey").least},
      {"plus", "32", row_of("plus").nanoseconds},
      {"plus", "2", row_of("plus").least},
      {"guitar_amplifier", "", row_of("guitar_amplifier").nanoseconds},
      {"delay", "1.5 0.3", row_of("delay").nanoseconds},
  };
  for (const auto& row : rows) {
    const ZUBModuleTypeUse* type = sweep_repository().findModuleType(row.key);
    ASSERT_NE(type, nullptr) << row.key;
    EXPECT_EQ(module_frame_cost(type, row.key, row.init, ScriptSynthRig::kRate), row.cost)
        << row.key << " " << row.init;
    // The graph charges the same for the module it adds.
    ScriptSynthRig rig;
    ASSERT_TRUE(rig.bind(std::string("return function(g) g.add('m', '") + row.key + "', '" +
                         row.init + "') end"));
    ASSERT_TRUE(rig.engine.prepare(ScriptSynthRig::kRate));
    EXPECT_EQ(rig.engine.synth()->frameCost(), row.cost) << row.key << " " << row.init;
  }
  // Modes are what a modal type's work grows with.
  EXPECT_GT(row_of("marimba").nanoseconds, 2 * row_of("marimba").least);
  // And the rate scales a frame's cost between the table's rows at 44.1, 96 and 192 kHz.
  const ZUBModuleTypeUse* organ = sweep_repository().findModuleType("organ");
  const ModuleCost& organRow = row_of("organ");
  const auto half_way = [](unsigned a, unsigned b) {
    return static_cast<unsigned>(std::ceil((a + b) / 2.0));
  };
  EXPECT_EQ(module_frame_cost(organ, "organ", "", 22050), organRow.nanoseconds);
  EXPECT_EQ(module_frame_cost(organ, "organ", "", 70050),
            half_way(organRow.nanoseconds, organRow.higher[0]));
  EXPECT_EQ(module_frame_cost(organ, "organ", "", 96000), organRow.higher[0]);
  EXPECT_EQ(module_frame_cost(organ, "organ", "", 144000),
            half_way(organRow.higher[0], organRow.higher[1]));
  EXPECT_EQ(module_frame_cost(organ, "organ", "", 384000), organRow.higher[1]);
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

// "add: module m61 (guitar_amplifier, 226 ns a frame, 1 voice) would bring the graph to ...".
std::string refusal(const char* call, int index, const char* key, unsigned perCopy, int copies,
                    unsigned long long total, int rate) {
  return std::string(call) + ": module m" + std::to_string(index) + " (" + key + ", " +
         std::to_string(perCopy) + " ns a frame, " + std::to_string(copies) +
         (copies == 1 ? " voice" : " voices") + ") would bring the graph to " +
         std::to_string(total) + " ns a frame, " +
         std::to_string(graph_work_milliseconds(total, rate)) + " ms of work a second at " +
         std::to_string(rate) + " Hz; " + script_bound_refusal(nullptr, kGraphCostBound);
}

TEST(GraphCost, AGraphPastTheBoundIsRefusedAtTheAdditionThatPassesIt) {
  constexpr int kRate = ScriptSynthRig::kRate;
  const unsigned long long most = graph_frame_cost_bound(kRate);
  const unsigned amp = module_frame_cost("guitar_amplifier");
  const unsigned plate = module_frame_cost("plate");
  const unsigned defaultPlate = between("plate", 24.0 / 49);
  const int fitting = static_cast<int>(most / amp);
  const int fittingPlates = static_cast<int>(most / (16ull * defaultPlate));
  const struct {
    std::string body;
    std::string error;  // empty: built
  } rows[] = {
      // The mono graph an attack built: 660 amplifiers, each block several times its length.
      {additions(660, "add", "guitar_amplifier"),
       refusal("add", fitting + 1, "guitar_amplifier", amp, 1, (fitting + 1ull) * amp, kRate)},
      {additions(fitting, "add", "guitar_amplifier"), ""},
      {"g.setPolyphony(16) " + additions(fittingPlates + 1, "addPoly", "plate"),
       refusal("addPoly", fittingPlates + 1, "plate", defaultPlate, 16,
               (fittingPlates + 1ull) * 16 * defaultPlate, kRate)},
      // Plates of 50 modes each: fewer fit.
      {"g.setPolyphony(16) for i = 1, 100 do g.addPoly('m' .. i, 'plate', "
       "'1.2 1 261.62 10 50 0.3 0.25 0.3 0.25') end",
       refusal("addPoly", static_cast<int>(most / (16ull * plate)) + 1, "plate", plate, 16,
               (most / (16ull * plate) + 1) * 16 * plate, kRate)},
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

// The bound is real time: a graph built at one rate is charged again at the next prepare and at
// a change of rate, and a graph that fits at 44.1 kHz is refused at 192 kHz, where each of its
// frames has less than a quarter of the time.
TEST(GraphCost, EachPrepareAndChangeOfRateChargesTheGraphAtItsRate) {
  const unsigned amp = module_frame_cost("guitar_amplifier");
  const int amps = static_cast<int>(graph_frame_cost_bound(ScriptSynthRig::kRate) / amp);
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) " + additions(amps, "add", "guitar_amplifier") +
                       " end"));
  ASSERT_TRUE(rig.engine.prepare(ScriptSynthRig::kRate));
  const unsigned ampAt192k = row_of("guitar_amplifier").higher[1];
  const int fittingAt192k = static_cast<int>(graph_frame_cost_bound(192000) / ampAt192k);
  const std::string refused = refusal("add", fittingAt192k + 1, "guitar_amplifier", ampAt192k,
                                      1, (fittingAt192k + 1ull) * ampAt192k, 192000);
  const auto tail = [](const std::string& error) {
    const std::size_t line = error.find("]:1: ");
    return line == std::string::npos ? error : error.substr(line + 5);
  };
  EXPECT_FALSE(rig.engine.prepare(192000));
  EXPECT_EQ(tail(rig.engine.synth()->buildError()), refused);
  ASSERT_TRUE(rig.engine.prepare(ScriptSynthRig::kRate));
  rig.engine.reset(192000);
  EXPECT_FALSE(rig.engine.graphReady());
  EXPECT_EQ(tail(rig.engine.synth()->buildError()), refused);
  rig.engine.reset(ScriptSynthRig::kRate);
  EXPECT_TRUE(rig.engine.graphReady());
  EXPECT_EQ(rig.engine.synth()->frameCost(), 1ull * amps * amp);
}

// The graph's total is the sum over its modules' voices at the rate; a build starts again from
// nothing.
TEST(GraphCost, TheTotalCountsEveryVoiceOnceAndStartsAgainAtEachBuild) {
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) g.setPolyphony(4) g.addPoly('v', 'brass') "
                       "g.add('m', 'vca') end"));
  const CTypeRepository& types = sweep_repository();
  for (int rate : {ScriptSynthRig::kRate, 48000, ScriptSynthRig::kRate}) {
    const unsigned long long expected =
        4ull * module_frame_cost(types.findModuleType("brass"), "brass", "", rate) +
        module_frame_cost(types.findModuleType("vca"), "vca", "", rate);
    ASSERT_TRUE(rig.engine.prepare(static_cast<float>(rate)));
    EXPECT_EQ(rig.engine.synth()->frameCost(), expected) << rate;
  }
}

// The guide, its lines joined by single blanks.
std::string guide_text() {
  std::ifstream file(std::string(KESTREL_TEST_FIXTURES) + "/../../docs/guide.md");
  std::ostringstream text;
  for (std::string word; file >> word;) text << word << ' ';
  return text.str();
}

// How many modules of the type a graph adds in the engine's state, as the plug-in makes it,
// before one is refused, and the refusal.
int additions_before_refusal(const char* key, int rate, std::string& refusal) {
  ScriptSynthRig rig(4, true);
  EXPECT_TRUE(rig.bind(std::string("return function(g) local n = 0 "
                                   "local ok, m = pcall(function() for i = 1, 1000 do "
                                   "g.add('m' .. i, '") +
                       key + "') n = i end end) COUNT = n RESULT = m g.add('keep', 'vca') end"));
  // At the memory's edge the last addition may find no room left: the build itself then fails.
  rig.engine.prepare(static_cast<float>(rate));
  refusal = rig.global("RESULT");
  return std::stoi(rig.global("COUNT"));
}

// What the guide says of the bound and of the engine's memory is what a build gives: the
// refusal it quotes, what a marimba's modes cost, the bound at each rate, how many brass voices
// the work's bound holds (the memory holds them all), how many static delays the memory holds at
// each rate.
TEST(GraphCost, TheGuidesFiguresAreWhatABuildGives) {
  const std::string guide = guide_text();
  ASSERT_FALSE(guide.empty());
  ScriptSynthRig rig;
  ASSERT_TRUE(rig.bind("return function(g) for i = 1, 100 do g.add('amp' .. i, "
                       "'guitar_amplifier') end end"));
  ASSERT_FALSE(rig.engine.prepare(ScriptSynthRig::kRate));
  const std::string& error = rig.engine.synth()->buildError();
  const std::string quoted = "(\"" + error.substr(error.find("add: module")) + "\")";
  EXPECT_NE(guide.find(quoted), std::string::npos) << quoted;

  const std::string marimba = "a `marimba` of 1 mode " +
                              std::to_string(row_of("marimba").least) + ", of its default 11 " +
                              std::to_string(between("marimba", 10.0 / 49)) + ", of 50 modes " +
                              std::to_string(row_of("marimba").nanoseconds);
  EXPECT_NE(guide.find(marimba), std::string::npos) << marimba;
  std::string bounds = "may come to at most";
  for (int rate : {44100, 48000, 96000, 192000})
    bounds += " " + std::to_string(graph_frame_cost_bound(rate)) + " ns a frame at " +
              std::to_string(rate) + " Hz,";
  EXPECT_NE(guide.find(bounds), std::string::npos) << bounds;

  const unsigned long long most = graph_frame_cost_bound(ScriptSynthRig::kRate);
  const unsigned brass = module_frame_cost("brass");
  const std::string brassWork = std::to_string(most / brass) + " voices of `brass` come to " +
                                std::to_string(most / brass * brass) + " ns a frame";
  EXPECT_NE(guide.find(brassWork), std::string::npos) << brassWork;
  // The engine's state, as the plug-in makes it, holds them all: the bound refuses the next.
  std::string refused;
  const int brassHeld = additions_before_refusal("brass", ScriptSynthRig::kRate, refused);
  EXPECT_EQ(brassHeld, static_cast<int>(most / brass)) << refused;
  EXPECT_NE(refused.find("would bring the graph"), std::string::npos) << refused;
  EXPECT_NE(guide.find(brassWork + ", and the bound refuses the next before the engine's 64 MB "
                                   "run out"),
            std::string::npos);

  // A static delay's line comes through operator new, which Memcheck replaces with its own: the
  // engine's memory is not charged for it there (as graph_memory_test's row says).
  if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "Memcheck's operator new";
  std::string delays = "the engine's 64 MB hold";
  for (int rate : {44100, 48000, 96000}) {
    delays += " " + std::to_string(additions_before_refusal("static_delay", rate, refused)) +
              " at " + std::to_string(rate) + " Hz,";
    EXPECT_NE(refused.find("not enough memory"), std::string::npos) << refused;
  }
  EXPECT_NE(guide.find(delays), std::string::npos) << delays;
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
