// Small helpers shared by the native script functions of libzub.
// Lua errors longjmp: functions that raise one hold no C++ objects with destructors.
#pragma once

#include <lua.hpp>

#include <string_view>

// The interpreter's file-library failure: nil, "name: reason" (just the reason without a name)
// and the error number. Answers 3, the count of results.
int push_fail_triple(lua_State* state, const char* name, int error_number);
void push_text(lua_State* state, std::string_view text);
// Registers the functions as the global table name (also package.loaded[name]) and runs the
// script chunks that complete it; each chunk's error is ignored. Leaves the table on the stack.
int register_library(lua_State* state, const char* name, const luaL_Reg* functions,
                     const char* const* chunks);
