/* The memory cap's view of the private Lua's insides (lua51_natives.h). */
#include "lua51_natives.h"

#include "ldo.h"
#include "lstate.h"

int kestrel_lua_in_call(lua_State *L) { return L->ci != L->base_ci; }

/* A stopped collector (collectgarbage'stop', GCSTOP) stays stopped. */
static int collector_stopped(lua_State *L) { return G(L)->GCthreshold == MAX_LUMEM; }

void kestrel_lua_collect_soon(lua_State *L) {
  if (!collector_stopped(L)) G(L)->GCthreshold = 0;
}

void kestrel_lua_collect_by(lua_State *L, size_t bytes) {
  if (!collector_stopped(L) && G(L)->GCthreshold > bytes) G(L)->GCthreshold = bytes;
}

void kestrel_lua_memory_error(lua_State *L) { luaD_throw(L, LUA_ERRMEM); }
