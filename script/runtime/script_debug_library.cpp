// The debug functions a script could wedge or crash the host with, in forms that refuse what
// C code relies on. None keeps the function it replaces: each calls the C API itself.
#include "script/runtime/script_debug_library.h"

#include <cstring>

namespace {

int withheld_hook(lua_State* state) {
  return luaL_error(state, "debug.sethook: the hook carries the script's time budget and is not "
                           "offered to scripts");
}

// A value whose environment belongs to C code.
bool owned_by_c(lua_State* state, int index) {
  return lua_type(state, index) == LUA_TUSERDATA || lua_iscfunction(state, index);
}

int refuse_c_environment(lua_State* state) {
  return luaL_argerror(state, 1, "the environment of a userdata or a C function is not offered "
                                 "to scripts");
}

int script_getfenv(lua_State* state) {
  luaL_checkany(state, 1);
  if (owned_by_c(state, 1)) return refuse_c_environment(state);
  lua_getfenv(state, 1);
  return 1;
}

int script_setfenv(lua_State* state) {
  if (owned_by_c(state, 1)) return refuse_c_environment(state);
  luaL_checktype(state, 2, LUA_TTABLE);
  lua_settop(state, 2);
  if (lua_setfenv(state, 1) == 0)
    return luaL_error(state, "setfenv cannot change environment of given object");
  return 1;
}

// The activation a getlocal or setlocal names: the thread it runs on (an optional first
// argument) and the level, which must be a Lua function's. Answers the index of the local's
// number.
int lua_activation(lua_State* state, lua_State*& thread, lua_Debug& activation) {
  int first = 1;
  thread = state;
  if (lua_isthread(state, 1)) {
    thread = lua_tothread(state, 1);
    first = 2;
  }
  if (!lua_getstack(thread, luaL_checkint(state, first), &activation))
    return luaL_argerror(state, first, "level out of range");
  lua_getinfo(thread, "S", &activation);
  if (std::strcmp(activation.what, "Lua") != 0 && std::strcmp(activation.what, "main") != 0)
    return luaL_argerror(state, first, "only a Lua function's locals are offered to scripts");
  return first + 1;
}

int script_getlocal(lua_State* state) {
  lua_State* thread;
  lua_Debug activation;
  const int local = lua_activation(state, thread, activation);
  const char* name = lua_getlocal(thread, &activation, luaL_checkint(state, local));
  if (!name) {
    lua_pushnil(state);
    return 1;
  }
  lua_xmove(thread, state, 1);
  lua_pushstring(state, name);
  lua_insert(state, -2);
  return 2;
}

int script_setlocal(lua_State* state) {
  lua_State* thread;
  lua_Debug activation;
  const int local = lua_activation(state, thread, activation);
  const int number = luaL_checkint(state, local);
  luaL_checkany(state, local + 1);
  lua_settop(state, local + 1);
  lua_xmove(state, thread, 1);
  lua_pushstring(state, lua_setlocal(thread, &activation, number));
  return 1;
}

void set_info_text(lua_State* state, const char* name, const char* text) {
  lua_pushstring(state, text);
  lua_setfield(state, -2, name);
}

void set_info_number(lua_State* state, const char* name, int number) {
  lua_pushinteger(state, number);
  lua_setfield(state, -2, name);
}

// As the interpreter's getinfo, but 'f' gives a function only when it is a Lua function: the
// C functions on a script's stack (the protected calls of the natives that run it) take their
// arguments as pointers and are not for scripts to call.
int script_getinfo(lua_State* state) {
  lua_State* thread = state;
  int first = 1;
  if (lua_isthread(state, 1)) {
    thread = lua_tothread(state, 1);
    first = 2;
  }
  const char* options = luaL_optstring(state, first + 1, "flnSu");
  luaL_argcheck(state, options[0] != '>', first + 1, "invalid option");
  lua_Debug activation;
  if (lua_isnumber(state, first)) {
    if (!lua_getstack(thread, static_cast<int>(lua_tointeger(state, first)), &activation)) {
      lua_pushnil(state);
      return 1;
    }
  } else if (lua_isfunction(state, first)) {
    lua_pushfstring(state, ">%s", options);
    options = lua_tostring(state, -1);
    lua_pushvalue(state, first);
    lua_xmove(state, thread, 1);
  } else {
    return luaL_argerror(state, first, "function or level expected");
  }
  if (!lua_getinfo(thread, options, &activation))
    return luaL_argerror(state, first + 1, "invalid option");
  const bool wants_function = std::strchr(options, 'f') != nullptr;
  const bool wants_lines = std::strchr(options, 'L') != nullptr;
  // lua_getinfo pushed the function, then the lines.
  lua_xmove(thread, state, (wants_function ? 1 : 0) + (wants_lines ? 1 : 0));
  const int lines = wants_lines ? lua_gettop(state) : 0;
  const int function = wants_function ? lua_gettop(state) - (wants_lines ? 1 : 0) : 0;
  lua_createtable(state, 0, 2);
  const int table = lua_gettop(state);
  if (std::strchr(options, 'S')) {
    set_info_text(state, "source", activation.source);
    set_info_text(state, "short_src", activation.short_src);
    set_info_number(state, "linedefined", activation.linedefined);
    set_info_number(state, "lastlinedefined", activation.lastlinedefined);
    set_info_text(state, "what", activation.what);
  }
  if (std::strchr(options, 'l')) set_info_number(state, "currentline", activation.currentline);
  if (std::strchr(options, 'u')) set_info_number(state, "nups", activation.nups);
  if (std::strchr(options, 'n')) {
    set_info_text(state, "name", activation.name);
    set_info_text(state, "namewhat", activation.namewhat);
  }
  if (function && !lua_iscfunction(state, function)) {
    lua_pushvalue(state, function);
    lua_setfield(state, table, "func");
  }
  if (lines) {
    lua_pushvalue(state, lines);
    lua_setfield(state, table, "activelines");
  }
  return 1;
}

const luaL_Reg kRestrictedFunctions[] = {
    {"getinfo", script_getinfo},
    {"sethook", withheld_hook},         {"getfenv", script_getfenv},
    {"setfenv", script_setfenv},        {"getlocal", script_getlocal},
    {"setlocal", script_setlocal},      {nullptr, nullptr}};

}  // namespace

int restrict_script_debug_library(lua_State* state) {
  lua_getglobal(state, "debug");
  if (lua_istable(state, -1)) luaL_register(state, nullptr, kRestrictedFunctions);
  lua_pop(state, 1);
  return 0;
}
