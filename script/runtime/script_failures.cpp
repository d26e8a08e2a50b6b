// Script failures kept for the user, and the count hook that ends a script past its budget.
#include "script/runtime/script_failures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmake/lua51_budget.h"
#include "platform/threads.h"
#include "script/runtime/lua_support.h"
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
  ScriptErrorSlot* stops;
};

// The deadline of the host's call this thread runs (ScriptCallDeadline).
thread_local ScriptSharedBudget* t_call_deadline = nullptr;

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
  if (!activation) {
    lua_pushliteral(state, "");
    return;
  }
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

void budget_hook(lua_State* state, lua_Debug* activation);

// The stop's text, its seconds to three places (a block's deadline is a fraction of a second).
void push_stop_text(lua_State* state, double seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "the script ran longer than %.3g s and was stopped", seconds);
  lua_pushstring(state, text);
}

// From the budget's stop on, every instruction of every thread of the state raises the stop
// again, past every message handler: a script that catches it (pcall in a loop, xpcall with a
// handler that never returns, a coroutine made before) gets no further than its next instruction.
// The other threads get the same check as they are resumed (give_thread_the_budget).
[[noreturn]] void raise_stop(lua_State* state, ScriptTimeBudget* budget, lua_Debug* activation) {
  budget->markStopped();
  lua_sethook(state, budget_hook, LUA_MASKCOUNT, 1);
  push_stop_place(state, activation);
  push_stop_text(state, budget->seconds());
  lua_concat(state, 2);
  raise_script_stop(state);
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
  raise_stop(state, budget, activation);
}

}  // namespace

void give_thread_the_budget(lua_State* thread) {
  ScriptTimeBudget* budget = running_budget(thread);
  const lua_Hook hook = lua_gethook(thread);
  if (!budget || (hook && hook != budget_hook)) return;
  if (budget->stopped()) {
    lua_sethook(thread, budget_hook, LUA_MASKCOUNT, 1);
  } else if (!hook) {
    lua_sethook(thread, budget_hook, LUA_MASKCOUNT, kBudgetCheckInstructions);
  }
}

namespace {

// Its address is the registry key of the state's callback lookup.
char callback_lookup_key;

// The name as light userdata, then the table, or the global table's name as light userdata;
// answers what it found. Made once per state, so that a lookup allocates nothing.
int look_up_callback(lua_State* state) {
  const auto* name = static_cast<const char*>(lua_touserdata(state, 1));
  if (lua_istable(state, 2)) {
    lua_getfield(state, 2, name);
  } else {
    push_script_function(state, name, static_cast<const char*>(lua_touserdata(state, 2)));
  }
  return 1;
}

// Runs the lookup of the name within the budget; pushTable pushes its second argument.
template <class PushTable>
bool look_up_within(lua_State* state, const char* name, double seconds, std::string* error,
                    PushTable&& pushTable) {
  if (script_state_stopped(state) || !lua_checkstack(state, 4)) return false;
  const int top = lua_gettop(state);
  ScriptTimeBudget budget(state, seconds);
  if (!push_registry_function(state, &callback_lookup_key, look_up_callback)) return false;
  lua_pushlightuserdata(state, const_cast<char*>(name));
  pushTable();
  const int code = budget.settle(lua_pcall(state, 2, 1, 0), top);
  if (code == 0 && lua_isfunction(state, -1)) return true;
  if (budget.stopped()) {
    mark_script_state_stopped(state, lua_tostring(state, -1));
  } else if (code != 0 && error) {
    const char* text = lua_tostring(state, -1);
    *error = text ? text : "(error object is not a string)";
  }
  lua_settop(state, top);
  return false;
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

bool push_script_callback(lua_State* state, const char* name, const char* table_name,
                          double seconds, std::string* error) {
  return look_up_within(state, name, seconds, error, [&] {
    lua_pushlightuserdata(state, const_cast<char*>(table_name));
  });
}

bool push_table_callback(lua_State* state, int table, const char* name, double seconds,
                         std::string* error) {
  if (table < 0 && table > LUA_REGISTRYINDEX) table += lua_gettop(state) + 1;
  return look_up_within(state, name, seconds, error, [&] { lua_pushvalue(state, table); });
}

bool call_script_function_noting(lua_State* state, const char* name, const char* table_name,
                                 ScriptFailures& failures) {
  const int top = lua_gettop(state);
  bool ran = false;
  if (push_script_callback(state, name, table_name)) {
    ran = call_script_within(state, 0, 0, kScriptCallbackBudgetSeconds) == 0;
    if (!ran) failures.addFromStack(state, -1);
  }
  lua_settop(state, top);
  return ran;
}

double script_block_seconds(double frames, double rate) {
  const double share = rate > 0 ? kScriptBlockShare * frames / rate : 0.0;
  return std::max(share, kScriptBlockLeastSeconds);
}

// Inside a call counted in the thread's time (an audio block) a budget's own end is on the
// clock, with no look at the thread's waits: the call's deadline holds the thread's time.
namespace {
bool counts_waits() { return !(t_call_deadline && t_call_deadline->countsThreadTime()); }
}  // namespace

ScriptClockEnd::ScriptClockEnd(double seconds, bool counted)
    : at(clock_seconds() + seconds),
      latest(counted ? at + (kScriptClockEndStretch - 1.0) * seconds : at),
      waited(counted ? thread_wait_seconds() : NAN) {}

bool ScriptClockEnd::reached(double now) {
  if (now < at) return false;
  if (std::isnan(waited) || now >= latest) return true;
  const double since = thread_wait_seconds();
  at = std::min(latest, at + since - waited);
  waited = since;
  return now >= at;
}

void ScriptClockEnd::postpone(double seconds) {
  at += seconds;
  latest += seconds;
}

ScriptSharedBudget::ScriptSharedBudget(double seconds, ScriptClock clock)
    : deadline_(clock_seconds() + seconds * run_slowdown()),
      limit_(clock == ScriptClock::kThread
                 ? ScriptClockEnd((seconds + std::max(0.0, kScriptBlockBudgetSeconds - seconds)) *
                                      run_slowdown(),
                                  false)
                 : ScriptClockEnd(seconds * run_slowdown(), counts_waits())),
      threadDeadline_(clock == ScriptClock::kThread
                          ? thread_clock_seconds() + seconds * run_slowdown()
                          : 0.0),
      seconds_(seconds),
      threadClock_(clock == ScriptClock::kThread) {}

const ScriptSharedBudget* ScriptSharedBudget::spentOne() const {
  const double now = clock_seconds();
  if (limit_.reached(now) ||
      (threadClock_ && now >= deadline_ && thread_clock_seconds() >= threadDeadline_))
    return this;
  return within_ ? within_->spentOne() : nullptr;
}

double ScriptSharedBudget::left() const {
  // A wait spends none of the thread's time: it ends at the limit on the clock.
  const double own = limit_.at - clock_seconds();
  return std::max(0.0, within_ ? std::min(own, within_->left()) : own);
}

void ScriptSharedBudget::postpone(double seconds) {
  for (ScriptSharedBudget* budget = this; budget; budget = budget->within_) {
    budget->deadline_ += seconds;
    budget->limit_.postpone(seconds);
    budget->threadDeadline_ += seconds;
  }
}

ScriptCallDeadline::ScriptCallDeadline(double seconds, ScriptClock clock)
    : budget_(seconds, clock) {
  budget_.within_ = t_call_deadline;
  t_call_deadline = &budget_;
}

ScriptCallDeadline::~ScriptCallDeadline() {
  t_call_deadline = budget_.within_;
}

const ScriptSharedBudget* ScriptCallDeadline::open() { return t_call_deadline; }

ScriptBlockDeadline::ScriptBlockDeadline(double frames, double rate) {
  if (!t_call_deadline) deadline_.emplace(script_block_seconds(frames, rate), ScriptClock::kThread);
}

ScriptCallDeadlineAside::ScriptCallDeadlineAside()
    : aside_(t_call_deadline), start_(aside_ ? clock_seconds() : 0.0) {
  t_call_deadline = nullptr;
}

ScriptCallDeadlineAside::~ScriptCallDeadlineAside() {
  if (!aside_) return;
  aside_->postpone(clock_seconds() - start_);
  t_call_deadline = aside_;
}

// Its own seconds straight, not through a shared budget of its own: that one would read the
// thread's waits as well, a second read at every callback.
ScriptTimeBudget::ScriptTimeBudget(lua_State* state, double seconds)
    : ScriptTimeBudget(state, seconds * run_slowdown(), seconds) {}

ScriptTimeBudget::ScriptTimeBudget(lua_State* state, const ScriptSharedBudget& shared)
    : ScriptTimeBudget(state, shared.left(), shared.seconds()) {}

ScriptTimeBudget::ScriptTimeBudget(lua_State* state, double left, double seconds)
    : state_(state), deadline_(left, counts_waits()), seconds_(seconds), call_(t_call_deadline) {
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
  budget_slot(state_)->running = outer_;
}

bool ScriptTimeBudget::stopped() const {
  return installed_ || !outer_ ? stopped_ : outer_->stopped();
}

bool ScriptTimeBudget::overran() const {
  if (installed_ || !outer_) return installed_ && due();
  return outer_->overran();
}

int ScriptTimeBudget::settle(int code, int base) {
  if (code != 0 || !overran()) return code;
  ScriptTimeBudget* holder = this;
  while (!holder->installed_) holder = holder->outer_;
  holder->markStopped();
  lua_settop(state_, base);
  push_stop_text(state_, holder->seconds());
  return LUA_ERRRUN;
}

void ScriptTimeBudget::callPreviousHook(lua_Debug* activation) const {
  if (previousHook_ == budget_hook) {
    if (outer_) outer_->callPreviousHook(activation);
  } else if (previousHook_ && (previousMask_ & LUA_MASKCOUNT)) {
    previousHook_(state_, activation);
  }
}

bool ScriptTimeBudget::due() const {
  return !paused_ && (deadline_.reached(clock_seconds()) || (call_ && call_->spent()));
}

double ScriptTimeBudget::left() const {
  if (paused_) return HUGE_VAL;
  const double own = std::max(0.0, deadline_.at - clock_seconds());
  return call_ ? std::min(own, call_->left()) : own;
}

double ScriptTimeBudget::seconds() const {
  const ScriptSharedBudget* spent =
      call_ && clock_seconds() < deadline_.at ? call_->spentOne() : nullptr;
  return spent ? spent->seconds() : seconds_;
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
  budget_->deadline_.postpone(clock_seconds() - start_);
  // A script run meanwhile without a budget may have dropped the check.
  if (lua_gethook(state_) != budget_hook)
    lua_sethook(state_, budget_hook, LUA_MASKCOUNT, kBudgetCheckInstructions);
}

void count_script_wait(lua_State* state) {
  if (state && running_budget(state) && lua_gethook(state) == budget_hook)
    lua_sethook(state, budget_hook, LUA_MASKCOUNT, 1);
}

void raise_script_stop(lua_State* state) {
  kestrel_lua_skip_message_handler(state);
  lua_error(state);
  std::abort();  // lua_error does not return
}

void look_at_script_budget(lua_State* state) {
  ScriptTimeBudget* budget = running_budget(state);
  if (!budget || !budget->due()) return;
  lua_Debug activation{};
  raise_stop(state, budget, lua_getstack(state, 0, &activation) ? &activation : nullptr);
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

void tell_script_stops_to(lua_State* state, ScriptErrorSlot* stops) {
  if (!state) return;
  BudgetSlot* slot = budget_slot(state);
  if (!slot && call_native_protected(state, make_budget_slot, nullptr)) slot = budget_slot(state);
  if (slot) slot->stops = stops;
}

void offer_script_stop(lua_State* state, const char* error) {
  const BudgetSlot* slot = state ? budget_slot(state) : nullptr;
  if (slot && slot->stops) slot->stops->offer(error);
}

int call_script_within(lua_State* state, int argument_count, int result_count, double seconds,
                       bool* stopped) {
  return call_script_within(state, argument_count, result_count, ScriptSharedBudget(seconds),
                            stopped);
}

int call_script_within(lua_State* state, int argument_count, int result_count,
                       const ScriptSharedBudget& shared, bool* stopped) {
  const int base = lua_gettop(state) - argument_count - 1;
  ScriptTimeBudget budget(state, shared);
  const int code = budget.settle(lua_pcall(state, argument_count, result_count, 0), base);
  if (stopped) *stopped = budget.stopped();
  return code;
}
