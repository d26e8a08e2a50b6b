/* The private Lua's internals the time budget needs (lua51_budget.h). */
#include "lua51_budget.h"

#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

void kestrel_lua_skip_message_handler(lua_State *L) { L->errfunc = 0; }

void kestrel_lua_hook_every_thread(lua_State *L, lua_Hook hook, int count) {
  GCObject *o;
  /* Every thread, the main one included, is on the list of the state's collectable objects. */
  for (o = G(L)->rootgc; o != NULL; o = o->gch.next) {
    lua_State *thread;
    if (o->gch.tt != LUA_TTHREAD) continue;
    thread = gco2th(o);
    if (thread->hook == hook || thread->hook == NULL)
      lua_sethook(thread, hook, LUA_MASKCOUNT, count);
  }
}

int kestrel_lua_collector_between_cycles(lua_State *L) { return G(L)->gcstate == GCSpause; }

int kestrel_lua_collector_stopped(lua_State *L) { return G(L)->GCthreshold == MAX_LUMEM; }
