// The one allocator of the program's script memory, and its contract. While a native of a capped
// state runs on a thread (run_native), every allocation made there is charged to that state's
// cap and given back to it when freed, on whatever thread and however long after the call:
// operator new in all its forms (weak forms of this allocator), malloc, calloc, realloc, aligned_alloc,
// memalign, posix_memalign, valloc, pvalloc, strdup and strndup of the program's objects (the
// link wraps them) and every block a C library takes through the callbacks below. Past the cap
// the C callbacks answer null (a C library takes a failure); operator new and malloc and its kin
// are given the block all the same, charged (C++ code over malloc, the framework's arrays, takes
// no null, and the framework calls new inside functions it declares noexcept, where a throw
// would end the host), so that a state's count may pass its cap by what such code forced, and
// it grows no more until it is back under. Either way the native ends with Lua's "not enough memory" at its next count of work
// (count_native_work) or when it returns. A free never reads a page of the block that its user
// did not touch. Lua's own allocators (script_memory.h, script_pool.h) take the system's memory
// below and charge it their own way.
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
  // Whether an allocation passed the cap in it.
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
// As script_c_allocate, aligned (a power of two); freed by script_c_free.
void* script_c_allocate_aligned(std::size_t alignment, std::size_t bytes) noexcept;
// Frees a charged block, giving its charge back; false (and nothing done) for any other block.
bool script_release_charged(void* block) noexcept;

// The system's own, never charged: for memory charged its own way (a state's Lua allocator and
// its pool, the accounts themselves).
void* script_system_allocate(std::size_t bytes) noexcept;
void* script_system_reallocate(void* block, std::size_t bytes) noexcept;
void script_system_free(void* block) noexcept;
