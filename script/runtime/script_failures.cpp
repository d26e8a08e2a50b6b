// Script failures kept for the user, and the count hook that ends a script past its budget.
#include "script/runtime/script_failures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/threads.h"
#include "script/runtime/script_state.h"

namespace {

// Instructions between two looks at the clock: a few microseconds of script.
constexpr int kBudgetCheckInstructions = 10000;

constexpr size_t kStopErrorCapacity = 400;

// The state's budget record: its running budget and the owner's stop mark.
struct BudgetSlot {
  ScriptTimeBudget* running;
  bool stopped;
  char error[kStopErrorCapacity];
};

// Its address is the registry key of the state's slot: a userdata made by the first budget, so
// that later ones take no memory.
char budget_key;

BudgetSlot* budget_slot(lua_State* state) {
  lua_pushlightuserdata(state, &budget_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  auto* slot = static_cast<BudgetSlot*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  return slot;
}

int make_budget_slot(lua_State* state) {
  lua_pushlightuserdata(state, &budget_key);
  *static_cast<BudgetSlot*>(lua_newuserdata(state, sizeof(BudgetSlot))) = BudgetSlot{};
  lua_rawset(state, LUA_REGISTRYINDEX);
  return 0;
}

ScriptTimeBudget* running_budget(lua_State* state) {
  BudgetSlot* slot = budget_slot(state);
  return slot ? slot->running : nullptr;
}

// The script's own line the stop is told at: the hook also looks inside the library's C
// functions (string.find, table.concat, ...), whose caller's line is the one to name.
void push_stop_place(lua_State* state, lua_Debug* activation) {
  lua_getinfo(state, "Sl", activation);
  lua_Debug caller;
  for (int level = 1; activation->currentline <= 0 && lua_getstack(state, level, &caller);
       ++level) {
    lua_getinfo(state, "Sl", &caller);
    if (caller.currentline > 0) *activation = caller;
  }
  if (activation->currentline > 0)
    lua_pushfstring(state, "%s:%d: ", activation->short_src, activation->currentline);
  else
    lua_pushliteral(state, "");
}

void budget_hook(lua_State* state, lua_Debug* activation) {
  ScriptTimeBudget* budget = running_budget(state);
  if (!budget) {
    // A coroutine made under a budget that has ended.
    lua_sethook(state, nullptr, 0, 0);
    return;
  }
  budget->callPreviousHook(activation);
  if (!budget->due()) {
    // A look brought forward by a wait (count_script_wait): back to the usual pace.
    if (lua_gethookcount(state) != kBudgetCheckInstructions)
      lua_sethook(state, budget_hook, LUA_MASKCOUNT, kBudgetCheckInstructions);
    return;
  }
  budget->markStopped();
  // From now on every instruction raises the error again: a script that catches it (pcall in a
  // loop) gets no further than the next instruction outside the protected call.
  lua_sethook(state, budget_hook, LUA_MASKCOUNT, 1);
  push_stop_place(state, activation);
  lua_pushfstring(state, "the script ran longer than %f s and was stopped",
                  static_cast<lua_Number>(budget->seconds()));
  lua_concat(state, 2);
  lua_error(state);
}

}  // namespace

void ScriptErrorSlot::offer(const char* text) noexcept {
  if (!text) return;
  size_t length = 0;
  while (text[length] && length < kRoom - 1) ++length;
  // A place being read keeps its text until it is empty again: it counts as held.
  for (Place& place : places_)
    if (place.state.load(std::memory_order_acquire) != kWriting &&
        std::strncmp(place.text, text, length) == 0 && place.text[length] == '\0')
      return;
  for (Place& place : places_) {
    int expected = kEmpty;
    if (!place.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
      continue;
    std::copy(text, text + length, place.text);
    place.text[length] = '\0';
    place.state.store(kFull, std::memory_order_release);
    return;
  }
}

bool ScriptErrorSlot::take(std::string& text) {
  for (Place& place : places_) {
    int expected = kFull;
    if (!place.state.compare_exchange_strong(expected, kReading, std::memory_order_acquire))
      continue;
    text = place.text;
    place.state.store(kEmpty, std::memory_order_release);
    return true;
  }
  return false;
}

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
  if (!state_) return;
  BudgetSlot* slot = budget_slot(state_);
  if (!slot && call_native_protected(state_, make_budget_slot, nullptr)) slot = budget_slot(state_);
  if (!slot) return;
  outer_ = slot->running;
  if (outer_ && !outer_->paused_) return;
  slot->running = this;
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
  budget_slot(state_)->running = const_cast<ScriptTimeBudget*>(outer_);
}

bool ScriptTimeBudget::stopped() const {
  return installed_ || !outer_ ? stopped_ : outer_->stopped();
}

void ScriptTimeBudget::callPreviousHook(lua_Debug* activation) const {
  if (previousHook_ == budget_hook) {
    if (outer_) outer_->callPreviousHook(activation);
  } else if (previousHook_ && (previousMask_ & LUA_MASKCOUNT)) {
    previousHook_(state_, activation);
  }
}

bool ScriptTimeBudget::due() const { return !paused_ && clock_seconds() >= deadline_; }

double ScriptTimeBudget::left() const {
  return paused_ ? HUGE_VAL : std::max(0.0, deadline_ - clock_seconds());
}

ScriptBudgetPause::ScriptBudgetPause(lua_State* state)
    : state_(state), budget_(state ? running_budget(state) : nullptr) {
  if (!budget_ || budget_->paused_) {
    budget_ = nullptr;
    return;
  }
  budget_->paused_ = true;
  start_ = clock_seconds();
}

ScriptBudgetPause::~ScriptBudgetPause() {
  if (!budget_) return;
  budget_->paused_ = false;
  budget_->deadline_ += clock_seconds() - start_;
  // A script run meanwhile without a budget may have dropped the check.
  if (lua_gethook(state_) != budget_hook)
    lua_sethook(state_, budget_hook, LUA_MASKCOUNT, kBudgetCheckInstructions);
}

void count_script_wait(lua_State* state) {
  if (state && running_budget(state) && lua_gethook(state) == budget_hook)
    lua_sethook(state, budget_hook, LUA_MASKCOUNT, 1);
}

double script_budget_left(lua_State* state) {
  const ScriptTimeBudget* budget = state ? running_budget(state) : nullptr;
  return budget ? budget->left() : HUGE_VAL;
}

void mark_script_state_stopped(lua_State* state, const char* error) {
  BudgetSlot* slot = state ? budget_slot(state) : nullptr;
  if (!slot) return;
  slot->stopped = true;
  std::snprintf(slot->error, sizeof slot->error, "%s", error ? error : "");
}

bool script_state_stopped(lua_State* state) {
  const BudgetSlot* slot = state ? budget_slot(state) : nullptr;
  return slot && slot->stopped;
}

std::string script_state_stop_error(lua_State* state) {
  const BudgetSlot* slot = state ? budget_slot(state) : nullptr;
  return slot && slot->stopped ? slot->error : "";
}

void clear_script_state_stop(lua_State* state) {
  if (BudgetSlot* slot = state ? budget_slot(state) : nullptr) slot->stopped = false;
}

int call_script_within(lua_State* state, int argument_count, int result_count, double seconds,
                       bool* stopped) {
  const ScriptTimeBudget budget(state, seconds);
  const int code = lua_pcall(state, argument_count, result_count, 0);
  if (stopped) *stopped = budget.stopped();
  return code;
}
