// What the user is told when scripts fail while something starts (an instance, its editor, a
// loaded state): the scripts' own error texts, each once, as "Error: %s" lines; and the time
// budget that stops a script which never returns, so that the host goes on.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A script run while an instance is made, its editor opened or its state loaded is stopped with
// a script error after this many seconds: hosts scan plug-ins and must not wait for ever.
inline constexpr int kScriptStartBudgetSeconds = 5;
// Every other script call the program makes on a host's or the framework's thread (editor and
// controller callbacks, parameter conversions and display texts, the controller's idle tick) is
// stopped after this long, a generous bound for a callback, so that the thread returns.
inline constexpr double kScriptCallbackBudgetSeconds = 1.0;
// The conversions of the parameter changes one audio block applies, together, and a script call
// on the audio thread outside a block (a host that sets a parameter there): a few blocks' time,
// after which the thread goes on without them.
inline constexpr double kScriptBlockBudgetSeconds = 0.1;
// The script calls of one audio block's graph (script-run modules, the converter's reads, on any
// state) together have this share of the block's own audio time (frames / rate), counted in the
// audio thread's own running time, so that the graph keeps the rest and a thread the system set
// aside is not the script's doing; at least kScriptBlockLeastSeconds (a host's smallest blocks).
// The parameter changes a block applies convert within kScriptBlockBudgetSeconds together.
inline constexpr double kScriptBlockShare = 0.5;
inline constexpr double kScriptBlockLeastSeconds = 0.002;
// The deadline of a block of that many frames at that rate.
double script_block_seconds(double frames, double rate);

// Script errors handed from a thread that may neither allocate nor lock (the audio thread) to
// one that tells them: each text is copied into room of the slot's own (cut at kRoom - 1
// bytes). A text equal to one the slot holds or last held is not kept again (a value function
// that fails at one value fails at the next), and one offered while every place is taken is
// dropped. One thread offers at a time; any thread may take.
class ScriptErrorSlot {
public:
  static constexpr size_t kRoom = 1024;
  static constexpr int kPlaces = 4;

  void offer(const char* text) noexcept;
  // One held text; false, text untouched, while none is held.
  bool take(std::string& text);

private:
  enum : int { kEmpty, kWriting, kFull, kReading };
  struct Place {
    std::atomic<int> state{kEmpty};
    char text[kRoom] = {};
  };
  Place places_[kPlaces];
};

class ScriptFailures {
public:
  // A message already given is not kept twice.
  void add(const std::string& message);
  // The error value a failed protected call left at the index; the stack is not changed.
  void addFromStack(lua_State* state, int index);
  bool empty() const { return messages_.empty(); }
  const std::vector<std::string>& messages() const { return messages_; }
  // The first failure is the one the others follow from.
  const std::string& first() const;
  // One "Error: %s" line per message.
  std::string errorLines() const;

private:
  std::vector<std::string> messages_;
};

// run_script_chunk keeping nothing; a failure's message is added.
bool run_script_chunk_noting(lua_State* state, const char* text, ScriptFailures& failures);
// call_script_function keeping no results; a script error's message is added (a missing
// function is no failure).
bool call_script_function_noting(lua_State* state, const char* name, const char* table_name,
                                 ScriptFailures& failures);

// For its lifetime every script of the state (coroutines made meanwhile included) is stopped with
// the error "<file>:<line>: the script ran longer than N s and was stopped" once the time is up,
// inside the Lua library's own C functions too (a pattern match that backtracks, a huge
// string.rep or table.concat: our Lua counts their work as instructions).
// Nothing of it stays on the state afterwards: a coroutine that inherited the check drops it at
// its first count. Inside another budget of the same state it changes nothing, unless that one is
// paused. The time stretches by run_slowdown() under valgrind or a sanitizer, where scripts do
// the same work more slowly; the stop's text names the budget's own seconds. Make and end it on
// the thread that uses the state, with no script of it running elsewhere. Only the first budget
// of a state takes memory (so the audio thread's take none once the state has had one).
// An end on the clock that moves later by what the thread waits for a processor from its start,
// up to kScriptClockEndStretch times its seconds: however busy the machine, a call that runs
// scripts ends by then. Before the end no look at the thread's waits is needed: it cannot have
// run longer.
inline constexpr double kScriptClockEndStretch = 3.0;
struct ScriptClockEnd {
  // At seconds from now; `counted` false: at that time on the clock whatever the thread waited.
  ScriptClockEnd(double seconds, bool counted);
  // Whether the end is reached at now (a reading of clock_seconds()), once moved by the waits.
  bool reached(double now);
  // Later by that much, its latest too (a pause, a wait set aside).
  void postpone(double seconds);
  double at;
  double latest;
  // The thread's waits when `at` last moved (NaN when they are not counted).
  double waited;
};

class ScriptSharedBudget;

class ScriptTimeBudget {
public:
  explicit ScriptTimeBudget(lua_State* state, double seconds = kScriptStartBudgetSeconds);
  // Under what is left of a budget several calls share.
  ScriptTimeBudget(lua_State* state, const ScriptSharedBudget& shared);
  ~ScriptTimeBudget();
  ScriptTimeBudget(const ScriptTimeBudget&) = delete;
  ScriptTimeBudget& operator=(const ScriptTimeBudget&) = delete;

  // Whether the budget that holds (this one, or the one it runs inside) stopped a script.
  bool stopped() const;
  // Whether the time of the budget that holds is up.
  bool overran() const;
  // The code of a protected call made under this budget, whose results (or error) lie on the
  // stack from `base` on: a call that returned after the time was up, through a native that
  // waited or worked in C without looking at the budget, is stopped all the same (its results
  // give way to the stop's error).
  int settle(int code, int base);
  // Whether this one holds, not one it runs inside: the holder's owner tells of a stop.
  bool holds() const { return installed_; }

  // The count hook's side: its own time or the host call's (ScriptCallDeadline) is up.
  bool due() const;
  // Seconds until the stop; without end while paused.
  double left() const;
  void markStopped() { stopped_ = true; }
  // The seconds the stop names: its own, or the host call's once that one is what ended it.
  double seconds() const;
  // The count hook the state had before its budgets (its owner's own check) runs at each look.
  void callPreviousHook(lua_Debug* activation) const;

private:
  friend class ScriptBudgetPause;

  // Ends `left` seconds from now on the clock; `seconds` is what its stop names.
  ScriptTimeBudget(lua_State* state, double left, double seconds);

  lua_State* state_;
  mutable ScriptClockEnd deadline_;
  double seconds_;
  const ScriptSharedBudget* call_;
  ScriptTimeBudget* outer_ = nullptr;
  bool installed_ = false;
  bool stopped_ = false;
  bool paused_ = false;
  lua_Hook previousHook_ = nullptr;
  int previousMask_ = 0;
  int previousCount_ = 0;
};

// How a budget's time is counted: on the clock, or in the time the thread itself ran (the audio
// thread's blocks: a block the system preempted did not spend its scripts' share). One counted
// in the thread's time also ends after kScriptBlockBudgetSeconds on the clock (or its own
// seconds, when longer): a script that waits in C (a sleep) rather than runs is held there.
// On the clock, the time the thread waited ready while the system ran other work is not
// counted either (ScriptClockEnd): a busy machine does not spend a script's budget, a wait of
// the script's own (a sleep, a lock) does.
enum class ScriptClock { kReal, kThread };

// A time budget that calls share one after another: it starts when made, and each call made
// under it has only what is left of it. Cheap to make: no memory, a look at each clock.
class ScriptSharedBudget {
public:
  explicit ScriptSharedBudget(double seconds, ScriptClock clock = ScriptClock::kReal);
  // Whether its time, or that of a budget it runs within, is up: a call made now would be
  // stopped at once.
  bool spent() const { return spentOne() != nullptr; }
  // The first of it and those it runs within whose time is up; null while none is.
  const ScriptSharedBudget* spentOne() const;
  // Seconds on the clock a wait may last before it is spent (for one counted in the thread's
  // time, until its limit on the clock).
  double left() const;
  double seconds() const { return seconds_; }
  bool countsThreadTime() const { return threadClock_; }

private:
  friend class ScriptCallDeadline;
  friend class ScriptCallDeadlineAside;

  // Its end, and those of the budgets it runs within, move that much later.
  void postpone(double seconds);

  ScriptSharedBudget* within_ = nullptr;
  // On the real clock, its seconds from its start: the thread cannot have run longer than that,
  // so before it a look at the thread's clock is not needed.
  double deadline_;
  // On the real clock, its end: for one counted on the clock the time it ends, less the
  // thread's waits for a processor; for one counted in the thread's time the end whatever the
  // thread did.
  mutable ScriptClockEnd limit_;
  // On the thread's clock, when it counts there.
  double threadDeadline_;
  double seconds_;
  bool threadClock_;
};

// One deadline for everything a host's call into the instance runs (an audio block, an editor
// idle, a chunk, a suspend or resume, a parameter set, the controller's idle tick): while it
// lives, every script budget made on this thread, on any state and in any callback, ends at it
// at the latest. One made inside another ends at the outer one too: a part of the call may be
// held shorter, but no callback can restart the time of the host's call that caused it. Make and
// end it on one thread.
class ScriptCallDeadline {
public:
  explicit ScriptCallDeadline(double seconds, ScriptClock clock = ScriptClock::kReal);
  ~ScriptCallDeadline();
  ScriptCallDeadline(const ScriptCallDeadline&) = delete;
  ScriptCallDeadline& operator=(const ScriptCallDeadline&) = delete;

  // The innermost deadline open on this thread; null when none is.
  static const ScriptSharedBudget* open();

private:
  ScriptSharedBudget budget_;
};

// The deadline of an audio block of that many frames at that rate (script_block_seconds, on the
// thread's clock), unless this thread already runs a host's call that holds one (the host's
// whole block, which runs in pieces; a parent graph's block that runs a sub-synth's).
class ScriptBlockDeadline {
public:
  ScriptBlockDeadline(double frames, double rate);
  ScriptBlockDeadline(const ScriptBlockDeadline&) = delete;
  ScriptBlockDeadline& operator=(const ScriptBlockDeadline&) = delete;

private:
  std::optional<ScriptCallDeadline> deadline_;
};

// While it lives, this thread's open deadline stands aside (work the call runs that is not the
// call's: the controller's idle tick of an offline block, a dialog's wait for the user), and
// afterwards it ends that much later. What runs meanwhile may open a deadline of its own.
class ScriptCallDeadlineAside {
public:
  ScriptCallDeadlineAside();
  ~ScriptCallDeadlineAside();
  ScriptCallDeadlineAside(const ScriptCallDeadlineAside&) = delete;
  ScriptCallDeadlineAside& operator=(const ScriptCallDeadlineAside&) = delete;

private:
  ScriptSharedBudget* aside_;
  double start_;
};

// A thread about to run under the running budget (a coroutine being resumed), or back from
// running another (its resumer): one without a hook, or with the budget's, gets the budget's
// check, due at its next instruction once the budget has stopped. Nothing when no budget runs.
// Every coroutine of a state starts and comes back through this (script_coroutines.h), so that a
// stop reaches them all without a walk of the state's objects.
void give_thread_the_budget(lua_State* thread);

// While it lives, the running budget of the state (when there is one) stands still: a native
// function waits for the user (a modal dialog, a file chooser, a drag), and that is not the
// script's running long; so does the host call's deadline (ScriptCallDeadlineAside). Calls into
// the state meanwhile (the window's painting and input) run under budgets of their own. Make and end it on the thread that runs the state.
class ScriptBudgetPause {
public:
  explicit ScriptBudgetPause(lua_State* state);
  ~ScriptBudgetPause();
  ScriptBudgetPause(const ScriptBudgetPause&) = delete;
  ScriptBudgetPause& operator=(const ScriptBudgetPause&) = delete;

private:
  lua_State* state_;
  ScriptTimeBudget* budget_;
  double start_ = 0;
  ScriptCallDeadlineAside call_;
};

// Pushes the global name, or the field name of the global table table_name, when it is a
// function: looked up in protected mode within the state's running budget (one of `seconds` when
// none runs), since a script's __index may raise or never return. Otherwise, and in a state
// marked stopped, nothing is pushed and the answer is false; a lookup that the budget stopped
// marks the state stopped, and one that raised leaves its error in `error` (when given), for the
// caller to tell.
bool push_script_callback(lua_State* state, const char* name, const char* table_name,
                          double seconds = kScriptCallbackBudgetSeconds,
                          std::string* error = nullptr);
// The same for the field name of the table at the index (a table of callbacks a script gave).
bool push_table_callback(lua_State* state, int table, const char* name,
                         double seconds = kScriptCallbackBudgetSeconds,
                         std::string* error = nullptr);

// A native function that waited in C (for the audio blocks to stay out, for the engine's work, a
// sleep) calls this before it returns, with the state it was called with: that time is the
// script's, and the budget looks at its clock at the script's next instruction, so that a loop
// around the native is stopped within the budget and one wait.
void count_script_wait(lua_State* state);
// Raises the error on top of the stack without running the message handler of the protected
// call it reaches (xpcall's would run with the hooks off, beyond every budget): for a count hook
// that stops a script for good.
[[noreturn]] void raise_script_stop(lua_State* state);
// A native whose work grows with its input looks at the running budget between two steps of it
// (only where it may be stopped by an error, holding nothing that needs freeing): past the
// budget, the stop is raised there, as at a script's instruction.
void look_at_script_budget(lua_State* state);
// Seconds left of the state's running budget (without end when there is none, or it is paused):
// a native's wait ends there.
double script_budget_left(lua_State* state);

// A mark on the state that a budget stopped one of its scripts, with the stop's error: its owner
// calls the state's scripts no more (each would cost the caller's thread the whole budget) until
// it loads a new script or state and clears the mark. Marking takes no memory and needs a state
// that has had a budget; the error is kept up to a few hundred bytes.
void mark_script_state_stopped(lua_State* state, const char* error);
bool script_state_stopped(lua_State* state);
// Empty without a mark.
std::string script_state_stop_error(lua_State* state);
void clear_script_state_stop(lua_State* state);
// Where the stops of the state's calls on the audio thread are told (its owner's slot, taken on
// another thread); null for none. offer_script_stop hands one such stop's text there, once.
void tell_script_stops_to(lua_State* state, ScriptErrorSlot* slot);
void offer_script_stop(lua_State* state, const char* error);

// lua_pcall under a budget of that many seconds (inside a running budget of the state, that
// one's time holds); answers lua_pcall's code, and sets stopped, when given, to whether the
// budget ended the call.
int call_script_within(lua_State* state, int argument_count, int result_count, double seconds,
                       bool* stopped = nullptr);
// The same under what is left of a shared budget.
int call_script_within(lua_State* state, int argument_count, int result_count,
                       const ScriptSharedBudget& budget, bool* stopped = nullptr);
