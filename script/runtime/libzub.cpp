// The libzub opener and its global functions: msleep, timestamp, c_traceback, isDebugging,
// debugPrint, isDebugBuild and getBitness.
#include "script/runtime/libzub.h"

#include <climits>
#include <cmath>

#include "platform/debug_sink.h"
#include "platform/diagnostic_lines.h"
#include "platform/threads.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_pool.h"
#include "script/runtime/script_state.h"

// LuaSocket's cores, linked from its static libraries.
extern "C" int luaopen_socket_core(lua_State* state);
extern "C" int luaopen_mime_core(lua_State* state);

namespace {

// A sleep ends where the running budget does: the script is stopped then anyway.
int script_msleep(lua_State* state) {
  const double left_ms = script_budget_left(state) * 1000.0;
  const int milliseconds = check_script_int(state, 1);
  sleep_ms(left_ms < milliseconds ? static_cast<int>(left_ms) + 1 : milliseconds);
  count_script_wait(state);
  return 0;
}

int script_timestamp(lua_State* state) {
  lua_pushnumber(state, clock_seconds());
  return 1;
}

int script_c_traceback(lua_State* state) {
  lua_pushliteral(state, "traceback not supported on Windows");
  return 1;
}

int script_is_debugging(lua_State* state) {
  if (debugger_attached()) {
    lua_pushboolean(state, 1);
    return 1;
  }
  run_script_chunk(state, "return os.getenv('ZUB_IS_DEBUGGING') ~= nil", 1, true);
  lua_pushboolean(state, lua_toboolean(state, -1));
  return 1;
}

const char kPrintLineChunk[] =
    "local o = ''\n"
    "for i = 1, select('#', ...) do\n"
    "o = o .. tostring(select(i, ...)) .. '\\t'\n"
    "end\n"
    "o = o .. '\\n'\n"
    "return o\n";

int script_debug_print(lua_State* state) {
  const int count = lua_gettop(state);
  if (luaL_loadbuffer(state, kPrintLineChunk, sizeof kPrintLineChunk - 1, "=debugPrint") == 0) {
    lua_insert(state, 1);
    lua_pcall(state, count, 1, 0);
  }
  const int kind = lua_type(state, -1);
  const char* text = kind == LUA_TSTRING || kind == LUA_TNUMBER ? lua_tostring(state, -1)
                                                                : "error in debug_print";
  // A script on the audio thread (a script-run module, the converter) never waits for the
  // stream: its lines go through the diagnostic ring to the standard error.
  if (in_script_audio_thread()) diagnostic_line(text, kDiagnosticErrors);
  else debug_output(text);
  return 0;
}

int script_is_debug_build(lua_State* state) {
  lua_pushboolean(state, 0);
  return 1;
}

int script_get_bitness(lua_State* state) {
  lua_pushinteger(state, static_cast<lua_Integer>(sizeof(void*) * 8));
  return 1;
}

void set_global_function(lua_State* state, const char* name, lua_CFunction function) {
  lua_pushcfunction(state, function);
  lua_setglobal(state, name);
}

// Opens a library whose opener leaves its table on the stack and makes it the global name.
void open_as_global(lua_State* state, lua_CFunction opener, const char* name) {
  lua_pushcfunction(state, opener);
  lua_call(state, 0, 1);
  lua_setglobal(state, name);
}

// LuaSocket's cores turn these numbers into C ints unchecked, undefined for NaN and numbers
// beyond int, and socket.skip answers values below its frame for a negative count: the guard
// checks each place it names before calling the core's own function.
int call_with_counts_checked(lua_State* state) {
  for (int upvalue = 2; lua_isnumber(state, lua_upvalueindex(upvalue)); ++upvalue) {
    const int place = static_cast<int>(lua_tointeger(state, lua_upvalueindex(upvalue)));
    if (lua_isnoneornil(state, place)) continue;
    const lua_Integer count = check_script_integer(state, place);
    if (count < 0 || count > INT_MAX) luaL_argerror(state, place, "count must be 0 to 2147483647");
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
  return lua_gettop(state);
}

// Replaces the function of the table on top with the guard of its places (at most two).
void check_counts(lua_State* state, const char* name, int place, int other_place = 0) {
  lua_getfield(state, -1, name);
  lua_pushinteger(state, place);
  if (other_place > 0) lua_pushinteger(state, other_place);
  lua_pushcclosure(state, call_with_counts_checked, other_place > 0 ? 3 : 2);
  lua_setfield(state, -2, name);
}

// socket.sleep ends where the running budget does, as msleep.
int script_socket_sleep(lua_State* state) {
  const double seconds = luaL_checknumber(state, 1);
  const double wanted = std::isnan(seconds) || seconds < 0 ? 0 : seconds;
  const double left = script_budget_left(state);
  sleep_ms(static_cast<int>(std::fmin(std::fmin(wanted, left + 0.001), 1e6) * 1000.0));
  count_script_wait(state);
  return 0;
}

// socket.select waits at most until the running budget's deadline.
int call_select_within_budget(lua_State* state) {
  const double left = script_budget_left(state);
  lua_settop(state, 3);
  if (std::isfinite(left)) {
    const double timeout = lua_isnumber(state, 3) ? lua_tonumber(state, 3) : -1;
    if (timeout < 0 || timeout > left) {
      lua_pushnumber(state, left);
      lua_replace(state, 3);
    }
  }
  lua_pushvalue(state, lua_upvalueindex(1));
  lua_insert(state, 1);
  lua_call(state, 3, LUA_MULTRET);
  count_script_wait(state);
  return lua_gettop(state);
}

int open_checked_socket_core(lua_State* state) {
  luaopen_socket_core(state);
  check_counts(state, "skip", 1);
  lua_pushcfunction(state, guarded_native<script_socket_sleep>);
  lua_setfield(state, -2, "sleep");
  lua_getfield(state, -1, "select");
  lua_pushcclosure(state, guarded_native<call_select_within_budget>, 1);
  lua_setfield(state, -2, "select");
  return 1;
}

int open_checked_mime_core(lua_State* state) {
  luaopen_mime_core(state);
  check_counts(state, "dot", 1);
  check_counts(state, "eol", 1);
  check_counts(state, "wrp", 1, 3);
  check_counts(state, "qpwrp", 1, 3);
  return 1;
}

const char kGatherChunk[] =
    "libzub = { utf8 = utf8, crypto = crypto, zlib = zlib, uuid = uuid, socket = socket, "
    "mime = mime }";

// The bare cores leave package.loaded so that require 'socket' and require 'mime' load the
// script-side modules of those names.
const char kLoadedChunk[] =
    "package.loaded['libzub.utf8'] = utf8\n"
    "package.loaded['libzub.crypto'] = crypto\n"
    "package.loaded['libzub.zlib'] = zlib\n"
    "package.loaded['libzub.uuid'] = uuid\n"
    "package.loaded['libzub.socket.core'] = socket\n"
    "package.loaded['libzub.mime.core'] = mime\n"
    "package.loaded.socket = nil\n"
    "package.loaded.mime = nil\n";

}  // namespace

extern "C" int luaopen_libzub(lua_State* state) { return open_libzub_core(state); }

extern "C" int luaopen_libzub_mime_core(lua_State* state) { return open_checked_mime_core(state); }

int open_libzub_core(lua_State* state) {
  set_global_function(state, "msleep", guarded_native<script_msleep>);
  set_global_function(state, "timestamp", guarded_native<script_timestamp>);
  set_global_function(state, "c_traceback", guarded_native<script_c_traceback>);
  set_global_function(state, "isDebugging", guarded_native<script_is_debugging>);
  open_as_global(state, luaopen_libzub_utf8, "utf8");
  run_script_chunk(state, "utf8.replaceBuiltIns()", 0, true);
  open_as_global(state, luaopen_libzub_crypto, "crypto");
  open_as_global(state, luaopen_libzub_zlib, "zlib");
  open_as_global(state, luaopen_libzub_uuid, "uuid");
  open_as_global(state, open_checked_socket_core, "socket");
  open_as_global(state, luaopen_libzub_mime_core, "mime");
  diagnostic_lines_start();
  set_global_function(state, "debugPrint", guarded_native<script_debug_print>);
  set_global_function(state, "isDebugBuild", guarded_native<script_is_debug_build>);
  set_global_function(state, "getBitness", guarded_native<script_get_bitness>);
  run_script_chunk(state, kGatherChunk, 0, true);
  run_script_chunk(state, kLoadedChunk, 0, true);
  return 0;
}
