// The one table of what a script may call: every native function a script state offers (globals,
// library functions, methods of the natives' objects), each with how its time is bounded. A
// state is sealed from it: every C function reachable from its globals and its objects'
// metatables that the table does not name, or names as refused, is replaced by one that raises
// an error saying why. Nothing else reaches a script.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string>

#include "script/runtime/script_input_bounds.h"

enum class ScriptBound {
  kCounted,      // pure Lua, or C whose work the count hook sees (or is bounded by its input)
  kBoundedWait,  // a wait that ends at the running budget's deadline
  kTrustedWait,  // runs programs: refused, unless the user trusts the instrument's folder, then
                 // a bounded wait (the program is killed at the deadline)
  kRefused,      // an error that says why
};

struct ScriptCapability {
  // As a script names it: "string.find", a global "pairs", a method "file:read", an upvalue of a
  // native "ipairs^1", what a native answers "string.gmatch()".
  const char* name;
  ScriptBound bound;
  // For a refusal, the reason the error gives; otherwise what bounds it.
  const char* why;
  // The bounds of its inputs, past which it refuses them (script_input_bounds.h).
  const ScriptInputBound* inputs[3] = {};
};

const ScriptCapability* script_capabilities(size_t& count);
const ScriptCapability* find_script_capability(const char* name);
// The entry as the table shows it: what bounds it, then the bounds of its inputs ("counts the
// text it lays out; a text laid out in one call: at most 65536 bytes").
std::string shown_script_capability(const ScriptCapability& entry);

// Seals the state's globals, the string metatable and the metatables of the natives' objects
// from the table (a userdata's metatable keeps its methods in a table of their own, so that no
// script reaches the metatable through __index). Run after every opener that registers natives;
// sealing again only seals what is new. Protected: never raises.
void seal_script_state(lua_State* state);
// Seals the table at the index, a table of natives handed to scripts outside the globals, under
// its name ("synthGraphLib"). Raises only a memory error.
void seal_script_table(lua_State* state, int index, const char* name);

// The entry a sealed state admitted the C function under; null when it admitted none (the
// refusers it made count as admitted, under their entry's name).
const char* script_capability_of(lua_State* state, lua_CFunction function);
