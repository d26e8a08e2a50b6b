// Script states on memory pools behind the controller host: what an engine's scripts run in a
// block gets only pool memory, and the idle thread fills the pool's reserve again.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstring>

#include "script/runtime/script_pool.h"
#include "tests/plugin/plugin_rig.h"
#include "tests/support/audio_thread_calls.h"

namespace {

using PooledEngineScript = HostRig;

TEST_F(PooledEngineScript, ABlockRunsItOnPoolMemoryAndTheIdleThreadRefillsTheReserve) {
  lua_State* script = script_pool_new_state();
  ASSERT_NE(script, nullptr);
  // A chain of small tables: no block larger than a chunk, so only an empty reserve stops it.
  ASSERT_EQ(0, luaL_dostring(script, "HOARD = {} function hoard() "
                                     "for k = 1, 1e6 do HOARD = { HOARD } end end"));
  const char* failure = nullptr;
  engine.eachBlock = [&] {
    lua_getglobal(script, "hoard");
    if (lua_pcall(script, 0, 0, 0) != 0) {
      failure = lua_tostring(script, -1);  // the interpreter's fixed message
      lua_pop(script, 1);
    }
  };
  attach();
  activate();
  {
    AudioThreadCalls counted;
    block(256);
    EXPECT_EQ(0u, counted.memoryCalls());
  }
  ASSERT_NE(failure, nullptr);
  EXPECT_STREQ("not enough memory", failure);
  EXPECT_EQ(0u, script_pool_figures(script).spare);
  engine.eachBlock = nullptr;
  timing->runIdlePasses(1);
  EXPECT_GT(script_pool_figures(script).spare, 0u);
  host.reset();
  script_pool_close_state(script);
}

}  // namespace
