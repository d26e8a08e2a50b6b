// Shared helpers of the libzub functions.
#include "script/runtime/lua_support.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

#include "script/runtime/script_state.h"

namespace {

// 2^63 in the 64-bit build, 2^31 in the 32-bit one: lua_Integer (ptrdiff_t) holds
// [-kIntegerLimit, kIntegerLimit).
constexpr lua_Number kIntegerLimit =
    -static_cast<lua_Number>(std::numeric_limits<lua_Integer>::min());

// Clamps while the value is still a lua_Integer, before narrowing: in a 64-bit build 3000000000
// becomes 2147483647 instead of wrapping to a negative number.
int int_of(lua_Integer integer) {
  return static_cast<int>(std::clamp<lua_Integer>(integer, INT_MIN, INT_MAX));
}

}  // namespace

bool integer_of_script_number(lua_Number number, lua_Integer& integer) {
  // Written as a negated range test because every comparison with NaN is false, so NaN is refused
  // too. The upper end is excluded since the limit is one more than lua_Integer's largest value.
  // On refusal integer is left untouched; -2.7 passes and becomes -2.
  if (!(number >= -kIntegerLimit && number < kIntegerLimit)) return false;
  integer = static_cast<lua_Integer>(number);
  return true;
}

lua_Integer check_script_integer(lua_State* state, int index) {
  lua_Integer integer = 0;
  if (!integer_of_script_number(luaL_checknumber(state, index), integer))
    luaL_argerror(state, index, "number has no integer representation");
  return integer;
}

lua_Integer opt_script_integer(lua_State* state, int index, lua_Integer fallback) {
  // Only an absent argument or nil takes the fallback; false counts as given and raises.
  return lua_isnoneornil(state, index) ? fallback : check_script_integer(state, index);
}

lua_Integer to_script_integer(lua_State* state, int index) {
  // The text "12" gives 12 and a table gives 0, but NaN still raises, as it is a number.
  return lua_isnumber(state, index) ? check_script_integer(state, index) : 0;
}

int check_script_int(lua_State* state, int index) {
  return int_of(check_script_integer(state, index));
}

int opt_script_int(lua_State* state, int index, int fallback) {
  return int_of(opt_script_integer(state, index, fallback));
}

int to_script_int(lua_State* state, int index) { return int_of(to_script_integer(state, index)); }

// The error number is passed in rather than read from errno here, so Lua calls made in between
// cannot change it.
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

void push_script_position(lua_State* state) {
  lua_Debug activation;
  // Level 0 is the running native itself, so the search starts at its caller. C functions report a
  // current line of -1 and are passed over.
  for (int level = 1; lua_getstack(state, level, &activation); ++level) {
    lua_getinfo(state, "Sl", &activation);
    if (activation.currentline > 0) {
      lua_pushfstring(state, "%s:%d: ", activation.short_src, activation.currentline);
      return;
    }
  }
  // Exactly one value is pushed on either path; raise_at_script_position counts on that for its
  // insert and concat.
  lua_pushliteral(state, "");
}

int raise_at_script_position(lua_State* state) {
  push_script_position(state);
  // Moves the position below the message, since lua_concat joins from the bottom up: "a.lua:12: "
  // and "refused" give "a.lua:12: refused".
  lua_insert(state, -2);
  lua_concat(state, 2);
  return lua_error(state);
}

int register_library(lua_State* state, const char* name, const luaL_Reg* functions,
                     const char* const* chunks) {
  luaL_register(state, name, functions);
  // The chunk list ends with a null entry; a null list means no chunks.
  for (; chunks && *chunks; ++chunks) run_script_chunk(state, *chunks, 0, true);
  return 1;
}

namespace {

// Carries both values through the single pointer that a protected call hands to its function.
struct RegistryFunction {
  const void* key;
  lua_CFunction function;
};

// Making the function value and adding the registry entry can both run out of memory and raise, so
// this runs only through call_native_protected.
int keep_registry_function(lua_State* state) {
  const auto* entry = static_cast<const RegistryFunction*>(lua_touserdata(state, 1));
  lua_pushlightuserdata(state, const_cast<void*>(entry->key));
  lua_pushcfunction(state, entry->function);
  lua_rawset(state, LUA_REGISTRYINDEX);
  return 0;
}

bool push_kept_function(lua_State* state, const void* key) {
  lua_pushlightuserdata(state, const_cast<void*>(key));
  // The lookup replaces the key with the value found, so one pop restores the stack when nothing
  // is kept.
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_iscfunction(state, -1)) return true;
  lua_pop(state, 1);
  return false;
}

}  // namespace

// The function matters only on first use: a later call with the same key pushes the one already
// kept, whatever function it passes.
bool push_registry_function(lua_State* state, const void* key, lua_CFunction function) {
  if (push_kept_function(state, key)) return true;
  RegistryFunction entry{key, function};
  return call_native_protected(state, keep_registry_function, &entry) &&
         push_kept_function(state, key);
}
