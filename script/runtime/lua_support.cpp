// Shared helpers of the libzub functions.
#include "script/runtime/lua_support.h"

#include <cstring>

#include "script/runtime/script_state.h"

int push_fail_triple(lua_State* state, const char* name, int error_number) {
  lua_pushnil(state);
  if (name) {
    lua_pushfstring(state, "%s: %s", name, std::strerror(error_number));
  } else {
    lua_pushstring(state, std::strerror(error_number));
  }
  lua_pushinteger(state, error_number);
  return 3;
}

void push_text(lua_State* state, std::string_view text) {
  lua_pushlstring(state, text.data(), text.size());
}

int register_library(lua_State* state, const char* name, const luaL_Reg* functions,
                     const char* const* chunks) {
  luaL_register(state, name, functions);
  for (; chunks && *chunks; ++chunks) run_script_chunk(state, *chunks, 0, true);
  return 1;
}
