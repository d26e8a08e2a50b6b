// Natives written in C++ under Lua: a C++ exception that reaches Lua's C frames ends the host
// (std::terminate), and work done in C++ escapes the time budget unless it is counted. Every
// native goes through run_native, registered as guarded_native<function> (a C function of its
// own for each native, so that a native is still known by its address): an exception becomes a
// script error, Lua's own memory error for std::bad_alloc. What a native allocates is charged to
// its state (script_allocations.h).
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <string_view>

#include "script/runtime/script_allocations.h"

// Thrown by count_native_work when the budget stops the script: its error is on top of the stack
// until run_native raises it.
struct ScriptNativeStop {};

// Counts a native's work as the library's own C work counts (cmake/lua51_work.h): instructions,
// or bytes copied, scanned or hashed. Throws ScriptNativeStop when the budget stops the script,
// std::bad_alloc once an allocation of the native passed its state's memory cap.
// Call it between bounded steps of the work, so that the budget stops it inside the call.
void count_native_work(lua_State* state, std::size_t instructions);
void count_native_bytes(lua_State* state, std::size_t bytes);

// Pushes the text; throws std::bad_alloc when the memory cap refuses it, where Lua would jump
// through the native's frames.
void push_native_text(lua_State* state, std::string_view text);

// What run_native caught, kept without the exception object (which must be gone before a jump).
struct ScriptNativeFailure {
  enum Kind { kMemory, kStop, kOther } kind = kOther;
  char text[240] = {};
};
// Inside a catch block: what the exception being handled is.
ScriptNativeFailure current_native_failure() noexcept;
[[noreturn]] void raise_native_failure(lua_State* state, const ScriptNativeFailure& failure);

// Runs the body, which answers the count of its results, charging its allocations to the state;
// its exception, or an allocation refused where it could not throw, is raised as a script error
// once every C++ object of the body is gone.
template <typename Body>
int run_native(lua_State* state, Body&& body) {
  ScriptNativeFailure failure;
  try {
    const ScriptChargingScope charging(state);
    const int results = body();
    if (!charging.refused()) return results;
    failure.kind = ScriptNativeFailure::kMemory;
  } catch (...) {
    failure = current_native_failure();
  }
  raise_native_failure(state, failure);
}

// The function under run_native: what every native table names (luaL_Reg entries, pushed
// functions and closures, lua_cpcall's functions).
template <lua_CFunction function>
int guarded_native(lua_State* state) {
  return run_native(state, [state] { return function(state); });
}
