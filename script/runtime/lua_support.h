// Small helpers shared by the native script functions of libzub.
// Lua errors longjmp: functions that raise one hold no C++ objects with destructors.
#pragma once

#include <lua.hpp>

#include <string_view>

// Script numbers as integers. The interpreter's own conversion (lua_tointeger and the
// luaL_*integer checks) is undefined for NaN and for numbers beyond lua_Integer; every native
// function that takes an integer from a script reads it through these instead.
// True, with the number truncated toward zero, when that integer is within lua_Integer.
bool integer_of_script_number(lua_Number number, lua_Integer& integer);
// The argument as an integer: a number or numeric text is required, and NaN or a number beyond
// lua_Integer raises "number has no integer representation".
lua_Integer check_script_integer(lua_State* state, int index);
// The same, with the fallback for an absent or nil argument.
lua_Integer opt_script_integer(lua_State* state, int index, lua_Integer fallback);
// The same, where a value that is neither a number nor numeric text counts as 0.
lua_Integer to_script_integer(lua_State* state, int index);
// The forms above held to int's range, for the functions that want an int: a number beyond it
// becomes the nearest end, which no count, index or id reaches.
int check_script_int(lua_State* state, int index);
int opt_script_int(lua_State* state, int index, int fallback);
int to_script_int(lua_State* state, int index);

// The interpreter's file-library failure: nil, "name: reason" (just the reason without a name)
// and the error number. Answers 3, the count of results.
int push_fail_triple(lua_State* state, const char* name, int error_number);
void push_text(lua_State* state, std::string_view text);
// Pushes "file:line: " of the nearest script function on the stack that led to the running
// native (past C functions between, such as require or pcall), "" when there is none.
void push_script_position(lua_State* state);
// Raises the text on top of the stack with that position before it: a refusal tells the user
// which line of which script tried it.
int raise_at_script_position(lua_State* state);
// Registers the functions (each under guarded_native, script_natives.h) as the global table
// name (also package.loaded[name]) and runs the script chunks that complete it; each chunk's
// error is ignored. Leaves the table on the stack.
int register_library(lua_State* state, const char* name, const luaL_Reg* functions,
                     const char* const* chunks);

// Pushes the C function kept in the registry under the key's address, put there on first use (in
// protected mode): a native called often, on the audio thread too, then pushes it without
// allocating. False, nothing pushed, when there was no memory for it.
bool push_registry_function(lua_State* state, const void* key, lua_CFunction function);
