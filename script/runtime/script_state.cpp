// Script state helpers over the interpreter's protected calls.
#include "script/runtime/script_state.h"

#include "script/runtime/script_memory.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_pool.h"

namespace {
// Its address is the registry key of the owner record.
char owner_key;

// A null state passes straight through, so a failed creation in either maker below reaches its
// caller as null. The raw set pops key and value, leaving the new state's stack as it was.
lua_State* owned(lua_State* state, void* owner) {
  if (!state) return nullptr;
  lua_pushlightuserdata(state, &owner_key);
  lua_pushlightuserdata(state, owner);
  lua_rawset(state, LUA_REGISTRYINDEX);
  return state;
}
}  // namespace

lua_State* new_owned_script_state(void* owner, std::size_t memory_cap) {
  return owned(new_capped_script_state(memory_cap), owner);
}

lua_State* new_owned_script_state_pooled(void* owner, std::size_t memory_cap) {
  return owned(script_pool_new_state(memory_cap), owner);
}

void* get_script_state_owner(lua_State* state) {
  lua_pushlightuserdata(state, &owner_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  // A state without the record yields nil here, which lua_touserdata turns into null.
  void* owner = lua_touserdata(state, -1);
  lua_pop(state, 1);
  return owner;
}

void close_script_state(lua_State* state) {
  // The two kinds of state come from different makers, so the state is asked while it is still
  // open.
  if (script_state_pooled(state))
    script_pool_close_state(state);
  else
    close_capped_script_state(state);
}

bool run_script_chunk(lua_State* state, const char* text, int keep, bool /*quiet*/) {
  const int base = lua_gettop(state);
  const bool ran = luaL_loadstring(state, text) == 0 && lua_pcall(state, 0, LUA_MULTRET, 0) == 0;
  // With 2 values on entry, keep 1 and three results, the top goes from 5 to 3 and the first
  // result stays in slot 3; with no result, slot 3 becomes nil. With keep 0 this also removes an
  // error message.
  lua_settop(state, base + keep);
  return ran;
}

bool call_script_quietly(lua_State* state, int argument_count, int result_count) {
  if (lua_pcall(state, argument_count, result_count, 0) == 0) return true;
  // The failed call has already replaced the function and its arguments with one message, so a
  // single pop is enough.
  lua_pop(state, 1);
  return false;
}

namespace {
// Lives in call_native_protected's frame, which outlasts the protected call, so its address can
// travel as light userdata.
struct NativeCall {
  lua_CFunction function;
  void* data;
};

// The function with its own data as its argument, under run_native.
int run_native_call(lua_State* state) {
  const auto* call = static_cast<const NativeCall*>(lua_touserdata(state, 1));
  lua_pushlightuserdata(state, call->data);
  // The data takes the place of the call record at index 1, so the function finds it as its first
  // argument.
  lua_replace(state, 1);
  return run_native(state, [state, call] { return call->function(state); });
}
}  // namespace

bool call_native_protected(lua_State* state, lua_CFunction function, void* data) {
  const int base = lua_gettop(state);
  NativeCall call{function, data};
  const bool ran = lua_cpcall(state, run_native_call, &call) == 0;
  lua_settop(state, base);
  return ran;
}

bool push_script_function(lua_State* state, const char* name, const char* table_name) {
  if (!table_name) {
    lua_getglobal(state, name);
    return lua_isfunction(state, -1);
  }
  lua_getglobal(state, table_name);
  if (!lua_istable(state, -1)) return false;
  lua_getfield(state, -1, name);
  // Takes the table out from under the field, so either path leaves one value and
  // call_script_function can undo a failure with one pop.
  lua_remove(state, -2);
  return lua_isfunction(state, -1);
}

bool call_script_function(lua_State* state, const char* name, const char* table_name,
                          int result_count) {
  if (!push_script_function(state, name, table_name)) {
    lua_pop(state, 1);
    return false;
  }
  return call_script_quietly(state, 0, result_count);
}
