// Script failures kept for the user, and the count hook that ends a script past its budget.
#include "script/runtime/script_failures.h"

#include <algorithm>

#include "platform/threads.h"
#include "script/runtime/script_state.h"

namespace {

// Instructions between two looks at the clock: a few microseconds of script.
constexpr int kBudgetCheckInstructions = 10000;

// Its address is the registry key of the state's running budget.
char budget_key;

ScriptTimeBudget* running_budget(lua_State* state) {
  lua_pushlightuserdata(state, &budget_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  auto* budget = static_cast<ScriptTimeBudget*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  return budget;
}

int store_budget(lua_State* state) {
  lua_pushlightuserdata(state, &budget_key);
  lua_pushlightuserdata(state, lua_touserdata(state, 1));
  lua_rawset(state, LUA_REGISTRYINDEX);
  return 0;
}

void budget_hook(lua_State* state, lua_Debug* activation) {
  ScriptTimeBudget* budget = running_budget(state);
  if (!budget) {
    // A coroutine made under a budget that has ended.
    lua_sethook(state, nullptr, 0, 0);
    return;
  }
  if (!budget->due()) return;
  budget->markStopped();
  // From now on every instruction raises the error again: a script that catches it (pcall in a
  // loop) gets no further than the next instruction outside the protected call.
  lua_sethook(state, budget_hook, LUA_MASKCOUNT, 1);
  lua_getinfo(state, "Sl", activation);
  if (activation->currentline > 0)
    lua_pushfstring(state, "%s:%d: ", activation->short_src, activation->currentline);
  else
    lua_pushliteral(state, "");
  lua_pushfstring(state, "the script ran longer than %f s and was stopped",
                  static_cast<lua_Number>(budget->seconds()));
  lua_concat(state, 2);
  lua_error(state);
}

}  // namespace

void ScriptFailures::add(const std::string& message) {
  if (std::find(messages_.begin(), messages_.end(), message) == messages_.end())
    messages_.push_back(message);
}

void ScriptFailures::addFromStack(lua_State* state, int index) {
  const char* text = lua_tostring(state, index);
  add(text ? text : "(error object is not a string)");
}

const std::string& ScriptFailures::first() const {
  static const std::string none;
  return messages_.empty() ? none : messages_.front();
}

std::string ScriptFailures::errorLines() const {
  std::string lines;
  for (const std::string& message : messages_) lines += "Error: " + message + "\n";
  return lines;
}

bool run_script_chunk_noting(lua_State* state, const char* text, ScriptFailures& failures) {
  const int top = lua_gettop(state);
  const bool ran = run_script_chunk(state, text, 1, true);
  if (!ran) failures.addFromStack(state, -1);
  lua_settop(state, top);
  return ran;
}

bool call_script_function_noting(lua_State* state, const char* name, const char* table_name,
                                 ScriptFailures& failures) {
  const int top = lua_gettop(state);
  bool ran = false;
  if (push_script_function(state, name, table_name)) {
    ran = lua_pcall(state, 0, 0, 0) == 0;
    if (!ran) failures.addFromStack(state, -1);
  }
  lua_settop(state, top);
  return ran;
}

ScriptTimeBudget::ScriptTimeBudget(lua_State* state, double seconds)
    : state_(state), deadline_(clock_seconds() + seconds), seconds_(seconds) {
  if (!state_ || running_budget(state_)) return;
  if (!call_native_protected(state_, store_budget, this)) return;
  installed_ = true;
  previousHook_ = lua_gethook(state_);
  previousMask_ = lua_gethookmask(state_);
  previousCount_ = lua_gethookcount(state_);
  lua_sethook(state_, budget_hook, LUA_MASKCOUNT, kBudgetCheckInstructions);
}

ScriptTimeBudget::~ScriptTimeBudget() {
  if (!installed_) return;
  if (lua_gethook(state_) == budget_hook)
    lua_sethook(state_, previousHook_, previousMask_, previousCount_);
  // Clearing a key that is there takes no memory, so it cannot fail.
  lua_pushlightuserdata(state_, &budget_key);
  lua_pushnil(state_);
  lua_rawset(state_, LUA_REGISTRYINDEX);
}

bool ScriptTimeBudget::due() const { return clock_seconds() >= deadline_; }

ScriptBudgetPause::ScriptBudgetPause(lua_State* state) {
  if (!state || !lua_checkstack(state, 1)) return;
  budget_ = running_budget(state);
  start_ = clock_seconds();
}

ScriptBudgetPause::~ScriptBudgetPause() {
  if (budget_) budget_->extend(clock_seconds() - start_);
}
