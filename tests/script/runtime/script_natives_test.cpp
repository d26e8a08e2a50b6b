// Natives under the guard: a C++ exception becomes a script error where it used to reach Lua's C
// frames and end the host (std::terminate), and a result the memory cap refuses is Lua's own
// memory error.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "script/runtime/script_memory.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_state.h"

namespace {

// Small natives that throw or push text are wrapped in guarded_native, registered as the script
// table natives, and called from one-line chunks under lua_pcall, whose status and message are
// compared with a table of cases. All cases share one state, so each also shows that the state
// survived the failure before it. The last test hands the bare functions to call_native_protected
// instead.
int throws_bad_alloc(lua_State*) { throw std::bad_alloc(); }
int throws_runtime_error(lua_State*) { throw std::runtime_error("the native failed"); }
int throws_anything(lua_State*) { throw 7; }
// 8 MB of text against the 4 MB cap of the state below, so the push cannot succeed.
int pushes_big_text(lua_State* state) {
  push_native_text(state, std::string(std::size_t{8} << 20, 'b'));
  return 1;
}
int pushes_small_text(lua_State* state) {
  push_native_text(state, "small");
  return 1;
}

const luaL_Reg kThrowing[] = {{"badAlloc", guarded_native<throws_bad_alloc>},
                              {"runtimeError", guarded_native<throws_runtime_error>},
                              {"anything", guarded_native<throws_anything>},
                              {"bigText", guarded_native<pushes_big_text>},
                              {"smallText", guarded_native<pushes_small_text>},
                              {nullptr, nullptr}};

TEST(GuardedNatives, ExceptionsBecomeScriptErrors) {
  lua_State* state = new_capped_script_state(std::size_t{4} << 20);
  luaL_openlibs(state);
  luaL_register(state, "natives", kThrowing);
  lua_settop(state, 0);
  // Run errors carry the chunk's name and line, while memory errors are the bare text. The thrown
  // 7 is no std::exception and has no message to pass on, hence the general wording.
  const struct {
    const char* chunk;
    int status;
    const char* error;
  } cases[] = {
      {"natives.badAlloc()", LUA_ERRMEM, "not enough memory"},
      {"natives.runtimeError()", LUA_ERRRUN, "[string \"natives.runtimeError()\"]:1: the native failed"},
      {"natives.anything()", LUA_ERRRUN, "[string \"natives.anything()\"]:1: a native function failed"},
      {"natives.bigText()", LUA_ERRMEM, "not enough memory"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(luaL_loadstring(state, c.chunk), 0);
    EXPECT_EQ(lua_pcall(state, 0, 0, 0), c.status) << c.chunk;
    EXPECT_STREQ(lua_tostring(state, -1), c.error) << c.chunk;
    lua_settop(state, 0);
  }
  ASSERT_EQ(luaL_dostring(state, "return natives.smallText()"), 0);
  EXPECT_STREQ(lua_tostring(state, -1), "small");
  close_script_state(state);
}

TEST(GuardedNatives, AProtectedNativeCallThatThrowsFails) {
  lua_State* state = new_owned_script_state(nullptr);
  EXPECT_FALSE(call_native_protected(state, throws_runtime_error, nullptr));
  EXPECT_FALSE(call_native_protected(state, throws_bad_alloc, nullptr));
  // A failed protected call leaves nothing on the stack, not even an error message to pop.
  EXPECT_EQ(lua_gettop(state), 0);
  close_script_state(state);
}

}  // namespace
