// The protected call helpers: no script error reaches native code and the stack ends where the
// helpers promise.
#include "script/runtime/script_state.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a new state with the standard libraries, owned by the address of a fixture
// member, and closes it afterwards. The tests define globals through run_script_chunk, call the
// lookup and call helpers on them, and compare the returned bool with the height and types left on
// the stack. Many checks use absolute stack slots, so the stack is emptied between cases.
class ScriptStateHelpers : public testing::Test {
 protected:
  void SetUp() override {
    state_ = new_owned_script_state(&owner_);
    luaL_openlibs(state_);
  }
  void TearDown() override { close_script_state(state_); }

  // Only the address matters, as the identity to find again; the value is not read.
  int owner_ = 0;
  lua_State* state_ = nullptr;
};

TEST_F(ScriptStateHelpers, OwnerIsFoundAgainAndForeignStatesHaveNone) {
  const int height = lua_gettop(state_);
  EXPECT_EQ(get_script_state_owner(state_), &owner_);
  EXPECT_EQ(lua_gettop(state_), height);
  // Made by plain Lua, so no owner was ever recorded for it, and the lookup must answer null.
  lua_State* foreign = luaL_newstate();
  EXPECT_EQ(get_script_state_owner(foreign), nullptr);
  lua_close(foreign);
}

// One chunk and the stack it must leave. Missing results are filled with nil: "return 'a'" with
// keep 2 leaves a string and a nil. A failed chunk puts its message in the first slot, if one was
// asked for.
struct ChunkCase {
  const char* text;
  int keep;
  bool ran;
  int firstType;   // type of the first kept slot
  int secondType;  // type of the second kept slot, when kept
};

TEST_F(ScriptStateHelpers, RunScriptChunkKeepsExactlyTheAskedSlots) {
  const ChunkCase cases[] = {
      {"return 1, 2, 3", 0, true, LUA_TNONE, LUA_TNONE},
      {"return 1, 2, 3", 1, true, LUA_TNUMBER, LUA_TNONE},
      {"return 'a'", 2, true, LUA_TSTRING, LUA_TNIL},
      {"error('boom')", 0, false, LUA_TNONE, LUA_TNONE},
      {"error('boom')", 1, false, LUA_TSTRING, LUA_TNONE},
      {"error('boom')", 2, false, LUA_TSTRING, LUA_TNIL},
      {"this does not compile", 1, false, LUA_TSTRING, LUA_TNONE},
  };
  for (const ChunkCase& c : cases) {
    // A marker under the call shows that the helper touches nothing below it. With the marker at
    // slot 1 and keep 2, the top must be 3 whether the chunk ran or failed.
    lua_pushliteral(state_, "below");
    const int height = lua_gettop(state_);
    EXPECT_EQ(run_script_chunk(state_, c.text, c.keep, false), c.ran) << c.text;
    ASSERT_EQ(lua_gettop(state_), height + c.keep) << c.text;
    if (c.keep >= 1) {
      EXPECT_EQ(lua_type(state_, height + 1), c.firstType) << c.text;
    }
    if (c.keep >= 2) {
      EXPECT_EQ(lua_type(state_, height + 2), c.secondType) << c.text;
    }
    EXPECT_STREQ(lua_tostring(state_, height), "below");
    lua_settop(state_, 0);
  }
  lua_settop(state_, 0);
  run_script_chunk(state_, "error('boom')", 1, true);
  EXPECT_NE(std::string(lua_tostring(state_, 1)).find("boom"), std::string::npos);
}

TEST_F(ScriptStateHelpers, PushScriptFunctionAnswersOnlyForFunctions) {
  run_script_chunk(state_,
                   "callbacks = { idle = function() return 7 end, label = 'x' } notATable = 3 "
                   "function top() return 8 end",
                   0, false);
  // One value is pushed even when the answer is false, so the caller has a slot to pop either way.
  // With notATable it is that global's own value, the number 3, since there is no table to look
  // in.
  struct {
    const char* name;
    const char* table;
    bool found;
    int pushedType;
  } cases[] = {
      {"idle", "callbacks", true, LUA_TFUNCTION},
      {"label", "callbacks", false, LUA_TSTRING},
      {"missing", "callbacks", false, LUA_TNIL},
      {"idle", "notATable", false, LUA_TNUMBER},
      {"top", nullptr, true, LUA_TFUNCTION},
      {"absent", nullptr, false, LUA_TNIL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(push_script_function(state_, c.name, c.table), c.found) << c.name;
    EXPECT_EQ(lua_gettop(state_), 1) << c.name;
    EXPECT_EQ(lua_type(state_, -1), c.pushedType) << c.name;
    lua_settop(state_, 0);
  }
}

TEST_F(ScriptStateHelpers, CallsKeepResultsOrCleanUpAfterErrors) {
  run_script_chunk(state_,
                   "t = { ok = function() return 5, 6 end, bad = function() error('x') end }", 0,
                   false);
  // The function returns 5 and 6, but one result was asked for, so only the 5 stays.
  EXPECT_TRUE(call_script_function(state_, "ok", "t", 1));
  EXPECT_EQ(lua_gettop(state_), 1);
  EXPECT_EQ(lua_tonumber(state_, 1), 5);
  lua_settop(state_, 0);
  // Unlike run_script_chunk, a failure here leaves no slot filled, though one result was asked
  // for: no message, no nil and no half-found function remains.
  EXPECT_FALSE(call_script_function(state_, "bad", "t", 1));
  EXPECT_FALSE(call_script_function(state_, "none", "t", 1));
  EXPECT_FALSE(call_script_function(state_, "ok", "missingTable", 0));
  EXPECT_EQ(lua_gettop(state_), 0);

  // The function goes on the stack first, then its arguments in order; the call consumes all three
  // and leaves the sum, 2 + 3 = 5.
  luaL_loadstring(state_, "local a, b = ... return a + b");
  lua_pushnumber(state_, 2);
  lua_pushnumber(state_, 3);
  EXPECT_TRUE(call_script_quietly(state_, 2, 1));
  EXPECT_EQ(lua_tonumber(state_, -1), 5);
  lua_settop(state_, 0);
  // Adding a table to a number raises, and the function, its argument and the message must all be
  // gone afterwards.
  luaL_loadstring(state_, "local a = ... return a + {}");
  lua_pushnumber(state_, 2);
  EXPECT_FALSE(call_script_quietly(state_, 1, 1));
  EXPECT_EQ(lua_gettop(state_), 0);
}

}  // namespace
