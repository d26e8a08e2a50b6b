// The controller state as the controller host makes it, with the libraries it registers: no C
// function a script reaches, from its globals or from the stack of its callbacks, lies outside
// the capability table (the host's protected calls among them, which take a pointer argument).
#include <gtest/gtest.h>

#include "tests/plugin/plugin_rig.h"
#include "tests/support/script_capability_walk.h"

namespace {

using ControllerCapabilities = HostRig;

TEST_F(ControllerCapabilities, NoScriptReachesAFunctionOutsideTheTable) {
  attach();
  // The idle tick's stack, as a script there sees it.
  run("STACK = {} onIdle = function() for level = 0, 40 do "
      "local info = debug.getinfo(level, 'f') if not info then break end "
      "STACK[#STACK + 1] = info.func or false end end");
  timing->runIdlePasses(2);
  EXPECT_GT(number("return #STACK"), 2);
  std::string unadmitted;
  for (const std::string& path : ScriptCapabilityWalk(host->luaState()).unadmitted())
    unadmitted += "\n  " + path;
  EXPECT_EQ(unadmitted, "");
}

}  // namespace
