/* What the program's own natives, written in C++ against the public headers, need of the private
   Lua's insides: their work counted for the count hook without a jump through their frames, and
   the memory cap's view of the state (script/runtime/script_memory.h). */
#ifndef kestrel_lua51_natives_h
#define kestrel_lua51_natives_h

#include <stddef.h>

/* One instruction's worth of work is about this many bytes copied, scanned or compared. */
#define KESTREL_LUA_BYTES_PER_INSTRUCTION 32

#ifdef __cplusplus
extern "C" {
#endif

#include "lua.h"

/* Counts the work as lua51_work.h's kestrel_lua_work does, but runs the hook in a protected call:
   0, or the hook's error code with its error on top of the stack, which the native raises once
   its C++ objects are gone. */
int kestrel_lua_native_work(lua_State *L, size_t instructions);

/* Whether a call runs in the state (L its main thread): the program's own API calls between
   calls are never refused memory, as they may not fail. */
int kestrel_lua_in_call(lua_State *L);

/* The collector starts at the next allocation check: memory was refused, and garbage may be what
   holds it (Lua 5.1 collects only when its threshold is passed, which a cap can forbid). Neither
   this nor the next restarts a stopped collector. */
void kestrel_lua_collect_soon(lua_State *L);

/* The collector's next cycle starts by the time the state holds that many bytes, if not before. */
void kestrel_lua_collect_by(lua_State *L, size_t bytes);

/* The thread's charging (script/runtime/script_allocations.h): the account its allocations are
   charged to (null: none) and whether one that may not throw was refused. A protected call
   gives it back as it found it, also when an error jumped over the natives that set it. */
struct kestrel_lua_charging {
  void *account;
  int refused;
};
struct kestrel_lua_charging *kestrel_lua_charging_now(void);
/* The same, for an allocator that reads it at every call. */
extern __thread struct kestrel_lua_charging kestrel_lua_charging_state;

/* Raises Lua's own memory error ("not enough memory", LUA_ERRMEM). */
void kestrel_lua_memory_error(lua_State *L);

#ifdef __cplusplus
}
#endif

#endif
