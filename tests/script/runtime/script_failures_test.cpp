// The time budget that stops a script which never returns, and the failures kept for the user.
#include <gtest/gtest.h>

#include <string>

#include "script/runtime/script_failures.h"
#include "platform/threads.h"
#include "script/runtime/script_state.h"

namespace {

constexpr double kShortBudget = 0.2;

class Budget : public testing::Test {
 protected:
  void SetUp() override {
    state_ = new_owned_script_state(nullptr);
    luaL_openlibs(state_);
  }
  void TearDown() override { close_script_state(state_); }

  // The chunk's error, empty when it ran.
  std::string run(const char* chunk) {
    ScriptFailures failures;
    run_script_chunk_noting(state_, chunk, failures);
    EXPECT_EQ(lua_gettop(state_), 0);
    return failures.first();
  }

  lua_State* state_ = nullptr;
};

void counting_hook(lua_State*, lua_Debug*) {}

// However the script tries to go on, it is stopped at the budget with an error that says so and
// where.
TEST_F(Budget, StopsScriptsThatNeverReturn) {
  const struct {
    const char* chunk;
    const char* where;
  } cases[] = {
      {"while true do end", ":1: "},
      {"local function f() return f() end\nf()", ":1: "},
      {"\nwhile true do pcall(function() while true do end end) end", ":2: "},
      {"local co = coroutine.wrap(function() while true do end end)\nco()", ":1: "},
  };
  for (const auto& c : cases) {
    const ScriptTimeBudget budget(state_, kShortBudget);
    const std::string error = run(c.chunk);
    EXPECT_NE(error.find(std::string(c.where) + "the script ran longer than 0.2 s and was stopped"),
              std::string::npos)
        << c.chunk << ": " << error;
    EXPECT_TRUE(budget.stopped()) << c.chunk;
  }
}

// Afterwards nothing of the budget is left: no hook on the state, and a coroutine made under it
// runs as long as it likes once the budget has ended.
TEST_F(Budget, LeavesNothingBehind) {
  lua_sethook(state_, counting_hook, LUA_MASKCOUNT, 7);
  {
    const ScriptTimeBudget budget(state_, kShortBudget);
    EXPECT_EQ(run("worker = coroutine.create(function()\n"
                  "  local t = os.clock() while os.clock() - t < 0.4 do end return 'done'\n"
                  "end)"),
              "");
    EXPECT_FALSE(budget.stopped());
  }
  EXPECT_EQ(lua_gethook(state_), counting_hook);
  EXPECT_EQ(lua_gethookcount(state_), 7);
  lua_sethook(state_, nullptr, 0, 0);
  EXPECT_EQ(run("local ok, result = coroutine.resume(worker) assert(ok and result == 'done', result)"),
            "");
  lua_getglobal(state_, "worker");
  EXPECT_EQ(lua_gethook(lua_tothread(state_, -1)), nullptr);
  lua_pop(state_, 1);
}

// Inside a budget of the same state a second one changes nothing: the first one's time holds.
TEST_F(Budget, AnInnerBudgetKeepsTheOuterTime) {
  const ScriptTimeBudget outer(state_, kShortBudget);
  {
    const ScriptTimeBudget inner(state_, 100.0);
    EXPECT_NE(run("while true do end").find("longer than 0.2 s"), std::string::npos);
  }
  EXPECT_TRUE(outer.stopped());
}

// While a native function waits for the user the script's time stands still, and what runs in
// the state meanwhile has a budget of its own.
TEST_F(Budget, APauseStopsTheClockAndCallsMeanwhileHaveTheirOwn) {
  const ScriptTimeBudget outer(state_, kShortBudget);
  {
    const ScriptBudgetPause waiting(state_);
    EXPECT_EQ(run("local t = os.clock() while os.clock() - t < 0.3 do end"), "");
    const ScriptTimeBudget meanwhile(state_, kShortBudget);
    EXPECT_NE(run("while true do end").find("longer than 0.2 s"), std::string::npos);
    EXPECT_TRUE(meanwhile.stopped());
  }
  EXPECT_EQ(run("local t = os.clock() while os.clock() - t < 0.05 do end"), "");
  EXPECT_FALSE(outer.stopped());
  EXPECT_NE(run("while true do end").find("longer than 0.2 s"), std::string::npos);
  EXPECT_TRUE(outer.stopped());
}

// A call under a budget of its own tells whether the budget ended it; inside a running budget
// that one's time holds.
TEST_F(Budget, ACallWithinABudgetTellsOfTheStop) {
  const struct {
    const char* chunk;
    int code;
    bool stopped;
  } cases[] = {
      {"return 1", 0, false},
      {"error('plain')", LUA_ERRRUN, false},
      {"while true do end", LUA_ERRRUN, true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(luaL_loadstring(state_, c.chunk), 0);
    bool stopped = !c.stopped;
    EXPECT_EQ(call_script_within(state_, 0, 0, kShortBudget, &stopped), c.code) << c.chunk;
    EXPECT_EQ(stopped, c.stopped) << c.chunk;
    lua_settop(state_, 0);
  }
  const ScriptTimeBudget outer(state_, kShortBudget);
  ASSERT_EQ(luaL_loadstring(state_, "while true do end"), 0);
  bool stopped = false;
  EXPECT_EQ(call_script_within(state_, 0, 0, 100.0, &stopped), LUA_ERRRUN);
  EXPECT_TRUE(stopped);
  EXPECT_NE(std::string(lua_tostring(state_, -1)).find("longer than 0.2 s"), std::string::npos);
  lua_settop(state_, 0);
}

// A call that waits in C (for blocks to stay out, for an engine to rebuild) under a pause does
// not use the script's time up: only the script's own running counts.
int wait_in_c(lua_State* state) {
  const ScriptBudgetPause paused(state);
  const double until = clock_seconds() + lua_tonumber(state, 1);
  while (clock_seconds() < until) {
  }
  return 0;
}

TEST_F(Budget, TimeSpentWaitingInCUnderAPauseIsNotTheScripts) {
  lua_register(state_, "waitInC", wait_in_c);
  const ScriptTimeBudget budget(state_, kShortBudget);
  EXPECT_EQ(run("waitInC(0.3) for i = 1, 100000 do end waitInC(0.3) for i = 1, 100000 do end"), "");
  EXPECT_FALSE(budget.stopped());
  EXPECT_NE(run("waitInC(0.05) while true do end").find("longer than 0.2 s"), std::string::npos);
  EXPECT_TRUE(budget.stopped());
}

TEST(ScriptFailureList, KeepsEachMessageOnceInOrder) {
  ScriptFailures failures;
  EXPECT_EQ(failures.first(), "");
  failures.add("a.lua:1: first");
  failures.add("b.lua:2: second");
  failures.add("a.lua:1: first");
  EXPECT_EQ(failures.first(), "a.lua:1: first");
  EXPECT_EQ(failures.errorLines(), "Error: a.lua:1: first\nError: b.lua:2: second\n");
}

// What the audio thread offers is taken once, a text held (or last held) is not kept again, one
// offered while every place is held is dropped, and a long text is cut to the room.
TEST(ScriptErrorSlots, KeepEachNewTextOnceWithinTheirRoom) {
  ScriptErrorSlot slot;
  std::string taken;
  EXPECT_FALSE(slot.take(taken));
  slot.offer("a.lua:1: first");
  slot.offer("a.lua:1: first");
  slot.offer(nullptr);
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken, "a.lua:1: first");
  EXPECT_FALSE(slot.take(taken));
  slot.offer("a.lua:1: first");
  EXPECT_FALSE(slot.take(taken)) << "the text last taken comes again";
  for (int k = 0; k <= ScriptErrorSlot::kPlaces; ++k)
    slot.offer(("b.lua:" + std::to_string(k) + ": more").c_str());
  int held = 0;
  while (slot.take(taken)) ++held;
  EXPECT_EQ(held, ScriptErrorSlot::kPlaces);
  const std::string longText(2 * ScriptErrorSlot::kRoom, 'x');
  slot.offer(longText.c_str());
  ASSERT_TRUE(slot.take(taken));
  EXPECT_EQ(taken, longText.substr(0, ScriptErrorSlot::kRoom - 1));
}

}  // namespace
