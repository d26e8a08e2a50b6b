// The counted collector and the plug-in's collection after a state's start-up.
#include "script/runtime/script_collector.h"

#include <algorithm>
#include <climits>
#include <cstddef>

#include "cmake/lua51_budget.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_pool.h"

namespace {

constexpr int kFewestStepMultiplier = 100;
constexpr int kMostStepMultiplier = 1000;

const char* const kOptionNames[] = {"stop", "restart", "collect", "count",
                                    "step", "setpause", "setstepmul", nullptr};
constexpr int kOptionCodes[] = {LUA_GCSTOP, LUA_GCRESTART, LUA_GCCOLLECT, LUA_GCCOUNT,
                                LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};

// A single step's work, about 2 kB traversed at the default step multiplier, as native work.
constexpr std::size_t kStepBytes = 2048;

void look_from_lua(lua_State* state) { look_at_script_budget(state); }
void look_from_native(lua_State* state) { count_native_bytes(state, kStepBytes); }

// Up to `limit` single steps, the budget looked at after each; true when one ended a cycle. A
// collector that was stopped is stopped again after each step, before the budget can stop the
// script.
template <void (*Look)(lua_State*)>
bool run_steps(lua_State* state, long limit) {
  const bool stopped = kestrel_lua_collector_stopped(state) != 0;
  bool ended = false;
  for (long step = 0; step < limit && !ended; ++step) {
    ended = lua_gc(state, LUA_GCSTEP, 0) == 1;
    if (stopped) lua_gc(state, LUA_GCSTOP, 0);
    Look(state);
  }
  return ended;
}

// A cycle in progress is finished first, then a whole one runs, as a full collection does.
template <void (*Look)(lua_State*)>
void collect_in_steps(lua_State* state) {
  if (!kestrel_lua_collector_between_cycles(state)) run_steps<Look>(state, LONG_MAX);
  run_steps<Look>(state, LONG_MAX);
}

// On the audio thread a pooled state's collection or step is one single step, as a block end's:
// a whole cycle of a big heap takes longer than a block, and would come in every block.
bool one_step_at_most(lua_State* state) {
  return script_state_pooled(state) && in_script_audio_thread();
}

struct StartedCollection {
  bool dropPreloads;
  bool stopCollector;
};

int collect_started(lua_State* state) {
  const auto* collection = static_cast<const StartedCollection*>(lua_touserdata(state, 1));
  if (collection->dropPreloads) {
    lua_pushliteral(state, "package");
    lua_rawget(state, LUA_GLOBALSINDEX);
    if (lua_istable(state, -1)) {
      lua_pushliteral(state, "preload");
      lua_newtable(state);
      lua_rawset(state, -3);
    }
    lua_pop(state, 1);
  }
  lua_gc(state, LUA_GCRESTART, 0);
  lua_gc(state, LUA_GCCOLLECT, 0);
  if (collection->stopCollector) lua_gc(state, LUA_GCSTOP, 0);
  return 0;
}

}  // namespace

int counted_collectgarbage(lua_State* state) {
  const int code = kOptionCodes[luaL_checkoption(state, 1, "collect", kOptionNames)];
  int argument = luaL_optint(state, 2, 0);
  switch (code) {
    case LUA_GCCOUNT:
      lua_pushnumber(state, lua_gc(state, LUA_GCCOUNT, 0) +
                                static_cast<lua_Number>(lua_gc(state, LUA_GCCOUNTB, 0)) / 1024);
      return 1;
    case LUA_GCCOLLECT:
      if (one_step_at_most(state))
        run_steps<look_from_lua>(state, 1);
      else
        collect_in_steps<look_from_lua>(state);
      lua_pushinteger(state, 0);
      return 1;
    case LUA_GCSTEP:
      // A step of n kilobytes' work is about n single steps.
      lua_pushboolean(state, run_steps<look_from_lua>(
                                 state, one_step_at_most(state) ? 1 : std::max(argument, 1)));
      return 1;
    case LUA_GCSETSTEPMUL:
      argument = std::clamp(argument, kFewestStepMultiplier, kMostStepMultiplier);
      break;
    default:
      break;
  }
  lua_pushinteger(state, lua_gc(state, code, argument));
  return 1;
}

int open_counted_collector(lua_State* state) {
  lua_pushliteral(state, "collectgarbage");
  lua_pushcfunction(state, guarded_native<counted_collectgarbage>);
  lua_rawset(state, LUA_GLOBALSINDEX);
  return 0;
}

void collect_for_native(lua_State* state) {
  if (!in_script_audio_thread() && !kestrel_lua_collector_stopped(state))
    collect_in_steps<look_from_native>(state);
}

void collect_started_state(lua_State* state, bool drop_preloads, bool stop_collector) {
  if (!state) return;
  StartedCollection collection{drop_preloads, stop_collector};
  const int top = lua_gettop(state);
  if (lua_cpcall(state, collect_started, &collection) != 0) lua_settop(state, top);
}
