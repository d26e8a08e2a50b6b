// coroutine.resume and coroutine.wrap, answering as the interpreter's, with each resume under the
// running time budget (give_thread_the_budget).
#include "script/runtime/script_coroutines.h"

#include "script/runtime/script_failures.h"
#include "script/runtime/script_natives.h"

namespace {

enum CoroutineStatus { kSuspended, kRunning, kNormal, kDead };
const char* const kStatusNames[] = {"suspended", "running", "normal", "dead"};

CoroutineStatus status_of(lua_State* caller, lua_State* coroutine) {
  if (caller == coroutine) return kRunning;
  if (lua_status(coroutine) == LUA_YIELD) return kSuspended;
  if (lua_status(coroutine) != 0) return kDead;
  lua_Debug activation;
  // A coroutine with a call on its stack has resumed another.
  if (lua_getstack(coroutine, 0, &activation) > 0) return kNormal;
  return lua_gettop(coroutine) == 0 ? kDead : kSuspended;
}

// Resumes the coroutine with the caller's top `arguments` values: the count of the results it
// moved onto the caller's stack, or -1 with the error on top.
int resume_under_budget(lua_State* caller, lua_State* coroutine, int arguments) {
  const CoroutineStatus status = status_of(caller, coroutine);
  if (!lua_checkstack(coroutine, arguments)) luaL_error(caller, "too many arguments to resume");
  if (status != kSuspended) {
    lua_pushfstring(caller, "cannot resume %s coroutine", kStatusNames[status]);
    return -1;
  }
  lua_xmove(caller, coroutine, arguments);
  lua_setlevel(caller, coroutine);
  give_thread_the_budget(coroutine);
  const int ended = lua_resume(coroutine, arguments);
  give_thread_the_budget(caller);
  if (ended != 0 && ended != LUA_YIELD) {
    lua_xmove(coroutine, caller, 1);
    return -1;
  }
  const int results = lua_gettop(coroutine);
  if (!lua_checkstack(caller, results + 1)) luaL_error(caller, "too many results to resume");
  lua_xmove(coroutine, caller, results);
  return results;
}

int budgeted_resume(lua_State* state) {
  lua_State* coroutine = lua_tothread(state, 1);
  luaL_argcheck(state, coroutine, 1, "coroutine expected");
  const int results = resume_under_budget(state, coroutine, lua_gettop(state) - 1);
  lua_pushboolean(state, results >= 0);
  const int answered = results >= 0 ? results + 1 : 2;
  lua_insert(state, -answered);
  return answered;
}

// The function coroutine.wrap answers: its error is raised at the caller's place.
int resume_wrapped(lua_State* state) {
  lua_State* coroutine = lua_tothread(state, lua_upvalueindex(1));
  const int results = resume_under_budget(state, coroutine, lua_gettop(state));
  if (results >= 0) return results;
  if (lua_isstring(state, -1)) {
    luaL_where(state, 1);
    lua_insert(state, -2);
    lua_concat(state, 2);
  }
  return lua_error(state);
}

int budgeted_wrap(lua_State* state) {
  luaL_argcheck(state, lua_isfunction(state, 1) && !lua_iscfunction(state, 1), 1,
                "Lua function expected");
  lua_State* coroutine = lua_newthread(state);
  lua_pushvalue(state, 1);
  lua_xmove(state, coroutine, 1);
  lua_pushcclosure(state, guarded_native<resume_wrapped>, 1);
  return 1;
}

const luaL_Reg kBudgetedCoroutines[] = {{"resume", guarded_native<budgeted_resume>},
                                        {"wrap", guarded_native<budgeted_wrap>},
                                        {nullptr, nullptr}};

}  // namespace

int open_budgeted_coroutines(lua_State* state) {
  lua_getglobal(state, LUA_COLIBNAME);
  if (lua_istable(state, -1)) luaL_register(state, nullptr, kBudgetedCoroutines);
  lua_pop(state, 1);
  return 0;
}
