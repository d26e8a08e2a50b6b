// The base and debug functions through which a script would reach a userdata's metatable, in
// forms that keep every userdata's metatable out of its reach. None keeps the function it
// replaces: an upvalue would hand that back to debug.getupvalue.
#include "script/runtime/script_finalisers.h"

namespace {

bool full_userdata(lua_State* state, int index) { return lua_type(state, index) == LUA_TUSERDATA; }

int plain_proxy(lua_State* state) {
  if (lua_toboolean(state, 1))
    return luaL_error(state, "newproxy: a proxy gets no metatable (scripts get no finaliser: a "
                             "__gc would run beyond every time budget)");
  lua_newuserdata(state, 0);
  return 1;
}

// As the interpreter's, but a userdata's metatable without a __metatable field is false.
int shown_metatable(lua_State* state) {
  luaL_checkany(state, 1);
  if (!lua_getmetatable(state, 1)) {
    lua_pushnil(state);
    return 1;
  }
  if (!luaL_getmetafield(state, 1, "__metatable") && full_userdata(state, 1))
    lua_pushboolean(state, 0);
  return 1;
}

int debug_metatable(lua_State* state) {
  if (full_userdata(state, 1)) return shown_metatable(state);
  luaL_checkany(state, 1);
  if (!lua_getmetatable(state, 1)) lua_pushnil(state);
  return 1;
}

int debug_set_metatable(lua_State* state) {
  if (full_userdata(state, 1))
    return luaL_argerror(state, 1, "a userdata keeps its metatable (scripts get no finaliser)");
  const int type = lua_type(state, 2);
  luaL_argcheck(state, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
  lua_settop(state, 2);
  lua_pushboolean(state, lua_setmetatable(state, 1));
  return 1;
}

int withheld_registry(lua_State* state) {
  return luaL_error(state, "debug.getregistry: the registry, which holds the metatables of the "
                           "natives' userdata, is not offered to scripts");
}

void set_field(lua_State* state, int table, const char* name, lua_CFunction function) {
  lua_pushcfunction(state, function);
  lua_setfield(state, table, name);
}

}  // namespace

int withhold_script_finalisers(lua_State* state) {
  set_field(state, LUA_GLOBALSINDEX, "newproxy", plain_proxy);
  set_field(state, LUA_GLOBALSINDEX, "getmetatable", shown_metatable);
  lua_getglobal(state, "debug");
  if (lua_istable(state, -1)) {
    const int debug = lua_gettop(state);
    set_field(state, debug, "getmetatable", debug_metatable);
    set_field(state, debug, "setmetatable", debug_set_metatable);
    set_field(state, debug, "getregistry", withheld_registry);
  }
  lua_pop(state, 1);
  return 0;
}
