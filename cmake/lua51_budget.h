/* What the time budget of script_failures.cpp needs of the private Lua's internals: a stop that
   no message handler delays, and a full collection the budget can look into between steps. Only
   lua.h's types here: C++ includes it. */
#ifndef kestrel_lua51_budget_h
#define kestrel_lua51_budget_h

#include "lua.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The error raised next on this thread reaches its protected call without running the call's
   message handler (xpcall's): Lua 5.1 runs that handler with the hooks still off when the error
   comes from a hook, so a handler that never returned could not be stopped. */
void kestrel_lua_skip_message_handler(lua_State *L);

/* Whether the collector is between two cycles, and whether it is stopped (collectgarbage'stop'),
   which a step in Lua 5.1 undoes. */
int kestrel_lua_collector_between_cycles(lua_State *L);
int kestrel_lua_collector_stopped(lua_State *L);

#ifdef __cplusplus
}
#endif

#endif
