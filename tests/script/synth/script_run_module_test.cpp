// The script-run module as a graph script builds it: its buffers (methods, bounds, type checks,
// no use outside the module's process), its set, get and state callbacks, and creation texts
// that name a script state the running addLua did not hand over.
#include "script/synth/script_run_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "modular/module_tree.h"
#include "modular/record_ports.h"
#include "script/synth/lua_synth.h"
#include "script/runtime/script_pool.h"
#include "tests/script/synth/rig/script_synth_rig.h"
#include "tests/support/full_output.h"

namespace script_run_module_test {
namespace {

constexpr int kRate = ScriptSynthRig::kRate;

class ScriptRunModule : public ::testing::Test {
protected:
  // Builds a graph holding the script-run module `lm`; the body's locals are in scope.
  bool build(const std::string& body, const std::string& add) {
    EXPECT_TRUE(rig_.bind("return function(g) " + body + "\n " + add +
                          "\n g.add('keep', 'vca') end"));
    return rig_.engine.prepare(kRate);
  }
  ModuleRecord* module() { return rig_.engine.synth()->findByName("lm"); }
  int set(int kind, int id, float value) {
    t_parameter_message message{};
    message.kind = kind;
    message.parameter_id = id;
    if (kind == kMessageMidiInt) message.value.as_int = static_cast<int>(value);
    else message.value.as_float = value;
    return module()->set_parameter(module(), &message);
  }
  std::string save() {
    std::ostringstream text;
    module()->save_state(module(), text, "  ");
    return text.str();
  }
  ScriptSynthRig rig_;
};

TEST_F(ScriptRunModule, ProcessWritesItsOutputsThroughTheBufferMethods) {
  ASSERT_TRUE(build("local function p(n, i, o) o[1]:Init(0.5) o[1][2] = n o[2]:Init() "
                    "o[2]:Add(o[1]) o[2]:Multiply(2) o[2]:Add(1) o[2]:Add(o[1], -2) "
                    "o[3]:Copy(o[2]) o[3]:Multiply(o[1]) FRAMES = n end",
                    "g.addLua('lm', 0, 3, p)"));
  ModuleRecord* record = module();
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->type_key, kScriptRunTypeKey);
  ASSERT_EQ(record->output_count, 3);
  // Unwired outputs share the graph's spare buffer: each gets one of its own here.
  float outputs[3][kMaxBlockFrames] = {};
  for (int n = 0; n < 3; ++n) record->ports[2 * n] = outputs[n];
  record->process(record, 64);
  EXPECT_EQ(rig_.global("FRAMES"), "64");
  const float* first = module_output_buffer(record, 1);
  const float* second = module_output_buffer(record, 2);
  const float* third = module_output_buffer(record, 3);
  // Whole-buffer methods touch every sample, whatever the frame count.
  for (int k : {0, 63, 64, kMaxBlockFrames - 1}) {
    EXPECT_FLOAT_EQ(first[k], 0.5f) << k;
    EXPECT_FLOAT_EQ(second[k], 1.0f) << k;
    EXPECT_FLOAT_EQ(third[k], 0.5f) << k;
  }
  EXPECT_FLOAT_EQ(first[1], 64.0f);
  EXPECT_FLOAT_EQ(second[1], 1.0f);
}

// The graph's reset zeroes its wires only as far as its blocks reached; the whole buffers the
// methods wrote past them, inputs and outputs, the module zeroes itself.
TEST_F(ScriptRunModule, AResetZeroesTheWholeBuffersItsMethodsWrote) {
  ASSERT_TRUE(build("local function p(n, i, o) i[1]:Init(0.25) o[1]:Init(0.5) end",
                    "g.addLua('lm', 1, 1, p)"));
  ModuleRecord* record = module();
  ASSERT_NE(record, nullptr);
  float ports[2][kMaxBlockFrames] = {};
  for (int n = 0; n < 2; ++n) record->ports[2 * n] = ports[n];
  record->process(record, 32);
  ASSERT_FLOAT_EQ(ports[1][kMaxBlockFrames - 1], 0.5f);
  rig_.engine.synth()->reset();
  for (int n = 0; n < 2; ++n)
    for (int k : {0, 31, 32, kMaxBlockFrames - 1}) EXPECT_EQ(ports[n][k], 0.0f) << n << " " << k;
}

// Every buffer access is checked: a bad index, method or argument raises a script error that
// the process itself catches, and a buffer kept past its process reaches no memory.
TEST_F(ScriptRunModule, BadBufferUseRaisesAndNeverReachesMemory) {
  ASSERT_TRUE(build("local function try(f) local ok, m = pcall(f) return ok and 'ok' or m end "
                    "local function p(n, i, o) KEPT = o[1] RESULTS = { "
                    "try(function() return o[1][0] end), "
                    "try(function() o[1][1025] = 1 end), "
                    "try(function() return o[1][-3] end), "
                    "try(function() return o[1].Foo end), "
                    "try(function() o[1]:Copy({}) end), "
                    "try(function() o[1].Init(5) end), "
                    "try(function() return o[1][1024] end) } end",
                    "g.addLua('lm', 0, 1, p)"));
  module()->process(module(), 16);
  ASSERT_TRUE(rig_.run("local t = {} for k, v in ipairs(RESULTS) do "
                       "t[k] = v:gsub('^.-:%d+: ', '') end TEXT = table.concat(t, '|')"));
  EXPECT_EQ(rig_.global("TEXT"),
            "Buffer index out of range: 0|Buffer index out of range: 1025|"
            "Buffer index out of range: -3|Unknown buffer method: Foo|"
            "bad argument #1 to 'Copy' (LUA_SYNTH_BUFFER_TYPE expected, got table)|"
            "bad argument #1 to 'Init' (LUA_SYNTH_BUFFER_TYPE expected, got number)|ok");
  EXPECT_FALSE(rig_.run("KEPT[1] = 3"));
  EXPECT_FALSE(rig_.run("return KEPT[1]"));
}

TEST_F(ScriptRunModule, ProcessErrorsStayInsideTheModule) {
  ASSERT_TRUE(build("local function p(n, i, o) o[1]:Init(0.25) error('every block') end",
                    "g.addLua('lm', 0, 1, p)"));
  for (int block = 0; block < 3; ++block) module()->process(module(), 32);
  EXPECT_FLOAT_EQ(module_output_buffer(module(), 1)[0], 0.25f);
}

TEST_F(ScriptRunModule, SetGetAndStateGoThroughTheScript) {
  ASSERT_TRUE(build("local function p() end "
                    "local function s(id, v) SEEN = (SEEN or '') .. id .. '=' .. v .. ' ' end "
                    "local function q(id) if id == 9 then return 'text' end "
                    "if id == 8 then error('no') end return id * 2 end",
                    "g.addLua('lm', 0, 1, p, s, q)"));
  EXPECT_EQ(set(kMessageMidiInt, 5, 3), 1);
  EXPECT_EQ(set(kMessageMidiFloat, 2, 0.5f), 1);
  EXPECT_EQ(set(kMessagePhysical, 4, 1.0f), 0);
  EXPECT_EQ(set(kMessageMidiFloat, 6, std::nanf("")), 0);
  EXPECT_EQ(rig_.global("SEEN"), "5=3 2=0.5 ");
  t_parameter_message answer{};
  EXPECT_EQ(module()->get_parameter(module(), 4, &answer), 0);
  EXPECT_EQ(answer.kind, kMessageMidiFloat);
  EXPECT_FLOAT_EQ(answer.value.as_float, 8.0f);
  EXPECT_EQ(module()->get_parameter(module(), 9, &answer), 1);
  EXPECT_EQ(module()->get_parameter(module(), 8, &answer), 1);

  const std::string saved = save();
  EXPECT_EQ(saved, "   2 0.5\n   5 3\n");
  ASSERT_TRUE(rig_.run("SEEN = ''"));
  std::istringstream text(saved + "}");
  ASSERT_EQ(module()->load_state(module(), text), 0);
  EXPECT_EQ(rig_.global("SEEN"), "2=0.5 5=3 ");
  EXPECT_EQ(save(), saved);
  // Damaged pairs are skipped, a cut text fails.
  std::istringstream damaged("x 1 3 nan 2.5 1 7 inf }");
  EXPECT_EQ(module()->load_state(module(), damaged), 0);
  std::istringstream cut("4");
  EXPECT_EQ(module()->load_state(module(), cut), -1);
  EXPECT_EQ(save(), saved);
}

TEST_F(ScriptRunModule, WithoutSetOrGetNothingIsAnsweredOrKept) {
  ASSERT_TRUE(build("local function p() end", "g.addLua('lm', 1, 1, p)"));
  EXPECT_EQ(set(kMessageMidiFloat, 1, 0.5f), 0);
  t_parameter_message answer{};
  EXPECT_EQ(module()->get_parameter(module(), 1, &answer), 1);
  EXPECT_EQ(save(), "");
}

TEST_F(ScriptRunModule, AddLuaRefusesBadPortCountsAndAMissingProcess) {
  ASSERT_TRUE(build("local function p() end "
                    "local ok1, m1 = pcall(g.addLua, 'a', -1, 1, p) "
                    "local ok2, m2 = pcall(g.addLua, 'b', 1, 100000, p) "
                    "local ok3, m3 = pcall(g.addLua, 'c', 1, 1) "
                    "local ok4, m4 = pcall(g.addLua, 'two words', 1, 1, p) "
                    "local ok5, m5 = pcall(g.addLua, string.rep('n', 64), 1, 1, p) "
                    "RESULT = m1 .. '|' .. m2 .. '|' .. m3 .. '|' .. m4 .. '|' .. #m5",
                    ""));
  EXPECT_EQ(rig_.global("RESULT"),
            "Port counts of module a must be 0 to 256|Port counts of module b must be 0 to 256|"
            "Expected 'process', function for module c|"
            "Could not create module two words of type lua_module.|108");
  EXPECT_EQ(rig_.engine.synth()->findByName("a"), nullptr);
}

// A script that keeps the library cannot hand a running module other functions: after the
// build the library answers nothing.
TEST_F(ScriptRunModule, AnAddAfterTheBuildLeavesTheRunningModuleItsFunctions) {
  ASSERT_TRUE(build("LIB = g local function p(n, i, o) o[1]:Init(0.25) end",
                    "g.addLua('lm', 0, 1, p)"));
  ASSERT_TRUE(rig_.run("ADDED = select('#', LIB.addLua('lm', 0, 1, "
                       "function(n, i, o) o[1]:Init(0.75) end))"));
  EXPECT_EQ(rig_.global("ADDED"), "0");
  module()->process(module(), 16);
  EXPECT_FLOAT_EQ(module_output_buffer(module(), 1)[0], 0.25f);
}

// A pointer in a creation text is taken only from the addLua call that wrote it.
TEST(ScriptRunModuleCreation, RefusesStatesNotHandedOver) {
  lua_State* state = luaL_newstate();
  char text[96];
  std::snprintf(text, sizeof text, "44100 1024 1 1 %p lm", static_cast<void*>(state));
  EXPECT_EQ(create_script_run_module(text), nullptr);
  EXPECT_EQ(create_script_run_module("44100 1024 1 1 0x1234 lm"), nullptr);
  {
    ScriptStateAdmission admission(state);
    ModuleRecord* record = create_script_run_module(text);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->name, "lm");
    module_free(record);
    EXPECT_EQ(create_script_run_module("44100 1024 1 1 0x1234 lm"), nullptr);
    std::snprintf(text, sizeof text, "44100 1024 -1 1 %p lm", static_cast<void*>(state));
    EXPECT_EQ(create_script_run_module(text), nullptr);
  }
  std::snprintf(text, sizeof text, "44100 1024 1 1 %p lm", static_cast<void*>(state));
  EXPECT_EQ(create_script_run_module(text), nullptr);
  lua_close(state);
}

// A script's print in its process runs on the audio thread: with the standard error on a full
// pipe nobody reads the blocks go on, and the lines come once the pipe is read.
TEST_F(ScriptRunModule, APrintInItsProcessNeverWaitsForTheStandardError) {
  ASSERT_TRUE(build("local function p(n, i, o) print('block', n) end", "g.addLua('lm', 0, 1, p)"));
  ModuleRecord* record = module();
  ASSERT_NE(record, nullptr);
  float output[kMaxBlockFrames] = {};
  record->ports[0] = output;
  bool stuck = false;
  std::string told;
  {
    FullOutput errors(STDERR_FILENO);
    {
      const ScriptAudioThreadScope audioThread;
      for (int block = 0; block < 100; ++block) record->process(record, 64);
    }
    stuck = errors.stuck();
    told = errors.drain(0.2);
  }
  EXPECT_FALSE(stuck) << "a block waited for the full standard error";
  EXPECT_NE(told.find("block\t64"), std::string::npos) << told.substr(0, 200);
}

// The block's budget holds for the script-run modules together: in a block whose first module
// never returns, that one is stopped at the budget and the others sit the block out rather than
// each taking a budget of its own; they run in the next blocks, until each endless one is
// stopped in turn. Counted by the calls that began, so the verdict does not hang on the clock.
TEST_F(ScriptRunModule, TheModulesOfABlockShareItsBudget) {
  ASSERT_TRUE(build("STARTS = 0 local function endless(n, i, o) STARTS = STARTS + 1 "
                    "while true do end end",
                    "for _, name in ipairs { 'a', 'b', 'c' } do g.addLua(name, 0, 1, endless) end"));
  const std::vector<MidiInput> none;
  for (const char* starts : {"1", "2", "3", "3"}) {
    rig_.play(none, 256, 256);
    EXPECT_EQ(rig_.global("STARTS"), starts);
  }
}

}  // namespace

}  // namespace script_run_module_test
