// What a script call costs outside Lua's allocator: every C++ `new` and every malloc made on a
// thread while a native of a capped state runs there (the link wraps malloc, calloc, realloc,
// aligned_alloc and free of the program's objects), and every block a C library takes through
// the allocator below, is charged to that state's cap and given back to it when freed, on
// whatever thread and however long after the call. Past the cap the allocation is refused: the
// C allocator and a nothrow `new` answer null, and the native ends with Lua's "not enough
// memory" at its next count of work (count_native_work) or when it returns. A throwing `new` and
// malloc give the block all the same (uncharged: a state's count never passes its cap) and end
// the native so: their callers (the framework's noexcept functions among them) can take neither
// a throw nor a null.
#pragma once

#include <lua.hpp>

#include <cstddef>

#include "cmake/lua51_natives.h"

// The thread's allocations are the state's while it lives (run_native). A scope of a state made
// elsewhere (no cap) charges nothing; scopes nest, the innermost charging.
class ScriptChargingScope {
public:
  explicit ScriptChargingScope(lua_State* state);
  ~ScriptChargingScope();
  ScriptChargingScope(const ScriptChargingScope&) = delete;
  ScriptChargingScope& operator=(const ScriptChargingScope&) = delete;
  // Whether an allocation that may not throw (a C library's, a nothrow new) was refused in it.
  bool refused() const;

private:
  kestrel_lua_charging outer_;
};

// In its extent the thread's allocations are charged to no state: for memory its caller charges
// its own way (a bitmap's pixels, charged by the bitmap object for as long as it lives). It may
// not be jumped over (no Lua error inside).
class ScriptChargingPause {
public:
  ScriptChargingPause();
  ~ScriptChargingPause();
  ScriptChargingPause(const ScriptChargingPause&) = delete;
  ScriptChargingPause& operator=(const ScriptChargingPause&) = delete;

private:
  kestrel_lua_charging outer_;
};

// Whether the thread's allocations are charged now, and whether one was refused since its scope
// began.
bool script_charging() noexcept;
bool script_charging_refused() noexcept;
// The bytes the charged state's cap still allows; SIZE_MAX when nothing is charged. For a C
// library that takes a bound, not an allocator (libjpeg's working memory).
std::size_t script_charging_room() noexcept;

// malloc, realloc and free as a C library's callbacks take them (FreeType, libpng, zlib):
// charged in a scope, null when refused; the free takes any block malloc gave too.
void* script_c_allocate(std::size_t bytes) noexcept;
void* script_c_reallocate(void* block, std::size_t bytes) noexcept;
void script_c_free(void* block) noexcept;
// A throwing `new`'s block while charging: past the cap given, and the scope told.
void* script_cpp_allocate(std::size_t bytes) noexcept;
// Frees a charged block, giving its charge back; false (and nothing done) for any other block.
bool script_release_charged(void* block) noexcept;

// The system's own, never charged: for memory charged its own way (a state's Lua allocator and
// its pool).
void* script_system_allocate(std::size_t bytes) noexcept;
void* script_system_reallocate(void* block, std::size_t bytes) noexcept;
void script_system_free(void* block) noexcept;
