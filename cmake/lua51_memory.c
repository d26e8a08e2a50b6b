/* The memory cap's view of the private Lua's insides (lua51_natives.h). */
#include "lua51_natives.h"

#include "ldo.h"
#include "lstate.h"

__thread struct kestrel_lua_charging kestrel_lua_charging_state;

struct kestrel_lua_charging *kestrel_lua_charging_now(void) { return &kestrel_lua_charging_state; }

int kestrel_lua_in_call(lua_State *L) { return L->ci != L->base_ci; }

/* A stopped collector (collectgarbage'stop', GCSTOP) stays stopped. */
static int collector_stopped(lua_State *L) { return G(L)->GCthreshold == MAX_LUMEM; }

void kestrel_lua_collect_soon(lua_State *L) {
  if (!collector_stopped(L)) G(L)->GCthreshold = 0;
}

/* Never below what the state holds: a step pays for the bytes past the threshold
   (lua51_memory.patch), which are the state's allocations, not the distance to a late cap. */
void kestrel_lua_collect_by(lua_State *L, size_t bytes) {
  global_State *g = G(L);
  if (bytes < g->totalbytes) bytes = g->totalbytes;
  if (!collector_stopped(L) && g->GCthreshold > bytes) g->GCthreshold = bytes;
}

void kestrel_lua_memory_error(lua_State *L) { luaD_throw(L, LUA_ERRMEM); }
