// The controller state as the controller host makes it, with the libraries it registers: no C
// function a script reaches, from its globals or from the stack of its callbacks, lies outside
// the capability table (the host's protected calls among them, which take a pointer argument).
#include <gtest/gtest.h>

#include "plugin/plugin_engine.h"
#include "tests/plugin/plugin_rig.h"
#include "tests/support/script_capability_walk.h"
#include "tests/support/test_environment.h"
#include "tests/support/tree_paths.h"

namespace {

using ControllerCapabilities = HostRig;

std::string unadmitted_paths(lua_State* state) {
  std::string paths;
  for (const std::string& path : ScriptCapabilityWalk(state).unadmitted()) paths += "\n  " + path;
  return paths;
}

TEST_F(ControllerCapabilities, NoScriptReachesAFunctionOutsideTheTable) {
  attach();
  // The idle tick's stack, as a script there sees it.
  run("STACK = {} onIdle = function() for level = 0, 40 do "
      "local info = debug.getinfo(level, 'f') if not info then break end "
      "STACK[#STACK + 1] = info.func or false end end");
  timing->runIdlePasses(2);
  EXPECT_GT(number("return #STACK"), 2);
  EXPECT_EQ(unadmitted_paths(host->luaState()), "");
}

// The engine's pooled state with the example instrument's graph built and its converter bound,
// the graph library and the converter's access table sealed when they were handed over.
TEST(EngineCapabilities, NoScriptReachesAFunctionOutsideTheTable) {
  const std::string example = std::string(KESTREL_TEST_FIXTURES) + "/../../examples/support";
  const EnvironmentSetting folder("KESTREL_SUPPORT", example);
  PluginEngine* engine = create_plugin_engine((example + "/support.lua").c_str());
  ASSERT_TRUE(engine->playable()) << engine->failures.errorLines();
  EXPECT_EQ(unadmitted_paths(engine->state), "");
  destroy_plugin_engine(engine);
}

}  // namespace
