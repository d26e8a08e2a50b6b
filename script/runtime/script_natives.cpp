// Natives under run_native, their counted work and their protected pushes.
#include "script/runtime/script_natives.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "cmake/lua51_budget.h"
#include "cmake/lua51_natives.h"

namespace {

// Its address is the registry key of a text on its way to the stack.
char text_key;

struct TextRequest {
  const char* data;
  std::size_t length;
};

int store_text(lua_State* state) {
  const auto* request = static_cast<const TextRequest*>(lua_touserdata(state, 1));
  lua_pushlightuserdata(state, &text_key);
  lua_pushlstring(state, request->data, request->length);
  lua_rawset(state, LUA_REGISTRYINDEX);
  return 0;
}

}  // namespace

void count_native_work(lua_State* state, std::size_t instructions) {
  if (script_charging_refused()) throw std::bad_alloc();
  if (kestrel_lua_native_work(state, instructions) != 0) throw ScriptNativeStop{};
}

void count_native_bytes(lua_State* state, std::size_t bytes) {
  count_native_work(state, bytes / KESTREL_LUA_BYTES_PER_INSTRUCTION);
}

void push_native_text(lua_State* state, std::string_view text) {
  TextRequest request{text.data(), text.size()};
  if (!lua_checkstack(state, 2)) throw std::bad_alloc();
  if (lua_cpcall(state, store_text, &request) != 0) {
    lua_pop(state, 1);
    throw std::bad_alloc();
  }
  lua_pushlightuserdata(state, &text_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  // Setting the key's value to nil takes no memory.
  lua_pushlightuserdata(state, &text_key);
  lua_pushnil(state);
  lua_rawset(state, LUA_REGISTRYINDEX);
}

ScriptNativeFailure current_native_failure() noexcept {
  ScriptNativeFailure failure;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    failure.kind = ScriptNativeFailure::kMemory;
  } catch (const ScriptNativeStop&) {
    failure.kind = ScriptNativeFailure::kStop;
  } catch (const std::exception& exception) {
    std::snprintf(failure.text, sizeof failure.text, "%s", exception.what());
  } catch (...) {
    std::snprintf(failure.text, sizeof failure.text, "a native function failed");
  }
  return failure;
}

void raise_native_failure(lua_State* state, const ScriptNativeFailure& failure) {
  switch (failure.kind) {
    case ScriptNativeFailure::kMemory:
      kestrel_lua_memory_error(state);
      break;
    case ScriptNativeFailure::kStop:
      // As the count hook raises it: no message handler runs for the budget's stop.
      kestrel_lua_skip_message_handler(state);
      lua_error(state);
      break;
    case ScriptNativeFailure::kOther:
      luaL_error(state, "%s", failure.text);
      break;
  }
  std::abort();  // not reached: each raise jumps
}
