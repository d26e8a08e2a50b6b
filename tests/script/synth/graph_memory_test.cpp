// What a graph script's modules hold (records, voices, delay lines) is charged to the engine
// state's cap: a graph past it stops at the cap with Lua's memory error, never at the host's
// memory, and a graph that is let go gives its charge back.
#include <gtest/gtest.h>
#include <malloc.h>
#include <valgrind/valgrind.h>

#include <memory>
#include <string>

#include "script/runtime/script_memory.h"
#include "script/synth/lua_synth.h"
#include "tests/script/synth/rig/script_synth_rig.h"

namespace graph_memory_test {
namespace {

constexpr int kRate = ScriptSynthRig::kRate;
constexpr double kMegabyte = 1 << 20;

// The bytes the process's allocator hands out now.
double heap_megabytes() {
  const struct mallinfo2 figures = mallinfo2();
  return static_cast<double>(figures.uordblks + figures.hblkhd) / kMegabyte;
}

struct GraphRow {
  const char* name;
  const char* body;
  const char* type;
  // Its memory comes through operator new, which Memcheck replaces with its own.
  bool through_new;
};

// Each row alone would take gigabytes: 16 x 256 voices of a delay line (3.48 GB), 3 440
// soundboards (1.8 GB).
const GraphRow kRows[] = {
    {"static_delays_per_voice",
     "g.setPolyphony(256) for i = 1, 16 do g.addPoly('d' .. i, 'static_delay') end",
     "static_delay", true},
    {"soundboards", "for i = 1, 3440 do g.add('s' .. i, 'soundboard') end", "soundboard", false},
};

class GraphMemory : public testing::TestWithParam<GraphRow> {};

TEST_P(GraphMemory, StopsAtTheCapAndGivesItBack) {
  if (GetParam().through_new && RUNNING_ON_VALGRIND) GTEST_SKIP() << "Memcheck's operator new";
  const double before = heap_megabytes();
  auto rig = std::make_unique<ScriptSynthRig>();
  const double cap = static_cast<double>(script_memory_cap(rig->state)) / kMegabyte;
  ASSERT_GT(cap, 0);
  rig->bind(std::string("return function(g) local ok, m = pcall(function() ") + GetParam().body +
            " end) RESULT = ok and 'no error' or m g.add('keep', 'vca') end");
  rig->engine.prepare(kRate);
  // Told at the script's line, with the module's type.
  const std::string told = rig->global("RESULT");
  EXPECT_NE(told.find(": not enough memory"), std::string::npos) << told;
  EXPECT_NE(told.find(GetParam().type), std::string::npos) << told;
  EXPECT_NE(told.find(":1: add"), std::string::npos) << told;
  EXPECT_LE(script_memory_used(rig->state) / kMegabyte, cap);
  // The cap and what the rig, its catalogue and the engine's buffers take besides.
  EXPECT_LT(heap_megabytes() - before, cap + 64);
  rig.reset();
  EXPECT_LT(heap_megabytes() - before, 16);
}

INSTANTIATE_TEST_SUITE_P(Rows, GraphMemory, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<GraphRow>& row) {
                           return std::string(row.param.name);
                         });

// A module its type refuses is left out, and its name is kept only to quiet later calls naming
// it: a script's long names, refused again and again, take no memory.
TEST(GraphLeftOut, NamesOfRefusedModulesAreNotKept) {
  ScriptSynthRig rig;
  rig.bind("return function(g) local n = string.rep('n', 2^20) for i = 1, 100 do "
           "pcall(g.add, n, 'static_delay', 'refused') end g.add('keep', 'vca') end");
  rig.engine.prepare(kRate);
  ASSERT_FALSE(rig.engine.synth()->buildWarnings().empty());
  EXPECT_EQ(rig.engine.synth()->buildWarnings()[0].find("add: module nnn"), 0u);
  EXPECT_LT(script_memory_used(rig.state) / kMegabyte, 16);
}

}  // namespace
}  // namespace graph_memory_test
