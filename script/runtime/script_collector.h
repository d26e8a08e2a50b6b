// The collector as scripts and the plug-in reach it: within the running time budget, and
// without a global a script could have replaced.
#pragma once

#include <lua.hpp>

// collectgarbage as the interpreter's, answering as it does, but a full collection and a step
// run as single collector steps with a look at the running budget between two: a collection of
// a big heap is stopped by the budget like any script work. On the audio thread a pooled state's
// collection or step is one single step (the block ends step its collector too). A stopped
// collector stays stopped (in Lua 5.1 a collection or a step would restart it, and the engine's
// states keep theirs stopped); 'setstepmul' is held to 100..1000, since 0 or a huge one would
// make every single step, the block end's too, a whole collection.
int counted_collectgarbage(lua_State* state);
// Puts counted_collectgarbage in the place of the global collectgarbage.
int open_counted_collector(lua_State* state);

// A full collection asked for by a native's C++ code (memory its objects hold outside Lua's
// allocator is refused): in single steps counted as the native's work, so that the budget's stop
// comes as count_native_work's exception. Nothing on the audio thread or for a stopped collector.
void collect_for_native(lua_State* state);

// What the plug-in does once a state has started, in protected mode and running no script: with
// `drop_preloads`, lets go of the start-up's preloaded modules (the global package's preload
// becomes a new table, read and written raw); then a full collection, after which the collector
// runs again, or stays stopped with `stop_collector` (the engine's states).
void collect_started_state(lua_State* state, bool drop_preloads, bool stop_collector);
