// The capped allocator of the states that do not run on the audio thread.
#include "script/runtime/script_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "cmake/lua51_natives.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/script_collector.h"
#include "script/runtime/script_pool.h"

// Shrinking passes even over the cap, and growth passes unchecked until a state is watched or
// while no call runs in it, so used() can exceed the cap.
bool ScriptMemoryCap::allows(std::size_t oldSize, std::size_t newSize) const {
  const std::size_t most = cap_ + messageRoom_.load(std::memory_order_relaxed);
  // The min keeps the unsigned subtraction from wrapping: with most at 64 and 70 used, the room
  // left is 0, not a huge number.
  return newSize <= oldSize || !state_ || !kestrel_lua_in_call(state_) ||
         newSize - oldSize <= most - std::min(most, used());
}

void ScriptMemoryCap::steerCollector() {
  // For a cap of 256 MiB this acts above 128 MiB and passes 224 MiB.
  if (state_ && used() > cap_ / 2) kestrel_lua_collect_by(state_, cap_ - cap_ / 8);
}

void ScriptMemoryCap::refused() {
  if (state_) kestrel_lua_collect_soon(state_);
}

namespace {

void* capped_allocate(void* account, void* block, std::size_t oldSize, std::size_t newSize) {
  auto* cap = static_cast<ScriptMemoryCap*>(account);
  if (newSize == 0) {
    script_system_free(block);
    // The account adds 0 - oldSize, which wraps, so the unsigned total falls by oldSize.
    cap->account(oldSize, 0);
    return nullptr;
  }
  if (!cap->allows(oldSize, newSize)) {
    cap->refused();
    return nullptr;
  }
  void* fresh = script_system_reallocate(block, newSize);
  // A failed reallocation leaves the old block in place, so its charge stays as it was.
  if (fresh) {
    cap->account(oldSize, newSize);
    cap->steerCollector();
  }
  return fresh;
}

ScriptMemoryCap* cap_of(lua_State* state) {
  void* account = nullptr;
  // The allocator's address tells whose account this is; a pooled state's pointer is a ScriptPool
  // and must not be cast here.
  return state && lua_getallocf(state, &account) == capped_allocate
             ? static_cast<ScriptMemoryCap*>(account)
             : nullptr;
}

}  // namespace

int report_script_panic(lua_State* state) {
  std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n",
               lua_tostring(state, -1));
  return 0;
}

lua_State* new_capped_script_state(std::size_t cap) {
  auto* account = new ScriptMemoryCap(cap);
  // The account watches no state yet, so the cap refuses nothing while Lua builds this one.
  lua_State* state = lua_newstate(capped_allocate, account);
  if (!state) {
    delete account;
    return nullptr;
  }
  lua_atpanic(state, report_script_panic);
  account->watch(state);
  return state;
}

void close_capped_script_state(lua_State* state) {
  if (!state) return;
  // Found before lua_close, after which the state can't be asked, but deleted after it, since
  // closing frees blocks through the account.
  ScriptMemoryCap* account = cap_of(state);
  lua_close(state);
  delete account;
}

ScriptMemoryCap* script_memory_account(lua_State* state) {
  ScriptMemoryCap* cap = cap_of(state);
  return cap ? cap : script_pool_cap(state);
}

void charge_script_memory(lua_State* state, std::size_t bytes) {
  ScriptMemoryCap* cap = script_memory_account(state);
  if (!cap) return;
  if (!cap->allows(0, bytes)) collect_for_native(state);
  if (!cap->allows(0, bytes)) {
    cap->refused();
    throw std::bad_alloc();
  }
  cap->account(0, bytes);
}

void release_script_memory(lua_State* state, std::size_t bytes) {
  if (ScriptMemoryCap* cap = script_memory_account(state)) cap->account(bytes, 0);
}

void raise_script_error_at_cap(lua_State* state, const char* text) {
  constexpr std::size_t kMessageRoom = 4096;
  ScriptMemoryCap* cap = script_memory_account(state);
  // The room must be open before the pushes below, which allocate. With a cap of 1000 and 1200
  // used, it is 200 + 4096, leaving 4096 bytes free.
  if (cap) cap->allowMessage(kMessageRoom);
  luaL_where(state, 1);
  lua_pushstring(state, text);
  lua_concat(state, 2);
  // Taken back before lua_error, which jumps out and would leave the cap raised.
  if (cap) cap->allowMessage(0);
  lua_error(state);
  std::abort();
}

std::size_t script_memory_used(lua_State* state) {
  const ScriptMemoryCap* cap = script_memory_account(state);
  return cap ? cap->used() : 0;
}

std::size_t script_memory_cap(lua_State* state) {
  const ScriptMemoryCap* cap = script_memory_account(state);
  return cap ? cap->cap() : 0;
}
