/* The private Lua's internals the time budget needs (lua51_budget.h). */
#include "lua51_budget.h"

#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

void kestrel_lua_skip_message_handler(lua_State *L) { L->errfunc = 0; }

int kestrel_lua_collector_between_cycles(lua_State *L) { return G(L)->gcstate == GCSpause; }

int kestrel_lua_collector_stopped(lua_State *L) { return G(L)->GCthreshold == MAX_LUMEM; }
