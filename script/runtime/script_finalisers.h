// Finalisers are not offered to scripts. Lua 5.1 runs every __gc with the state's hooks switched
// off, so the count hook that carries each time budget cannot stop one: a script's finaliser that
// never returned would hang whichever collection ran it (a start-up's, the audio thread's step
// at a block's end, a close). Finalisers of the natives' own userdata are C functions that return.
#pragma once

#include <lua.hpp>

// Run once the standard libraries are open (open_script_libraries does): no script can then give
// a userdata a metatable of its own or reach one a native made, where a __gc could be put.
// - newproxy() and newproxy(false) make a plain userdata; newproxy with a metatable is an error.
// - getmetatable and debug.getmetatable answer a userdata's __metatable field, or else false.
// - debug.setmetatable refuses a userdata; debug.getregistry, which holds the natives'
//   metatables, is an error.
// Tables, strings and every other value keep the interpreter's behaviour.
int withhold_script_finalisers(lua_State* state);
