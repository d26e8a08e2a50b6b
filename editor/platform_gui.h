// The script library platformGUI through which editor scripts reach their editor component.
#pragma once

#include <lua.hpp>

// Registers the global table platformGUI (and its package.loaded entry); leaves the stack as it was.
void register_platform_gui(lua_State* state);
