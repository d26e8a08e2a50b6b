// What the user is told when scripts fail while something starts (an instance, its editor, a
// loaded state): the scripts' own error texts, each once, as "Error: %s" lines; and the time
// budget that stops a script which never returns, so that the host goes on.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

// A script run while an instance is made, its editor opened or its state loaded is stopped with
// a script error after this many seconds: hosts scan plug-ins and must not wait for ever.
inline constexpr int kScriptStartBudgetSeconds = 5;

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
// the error "<file>:<line>: the script ran longer than N s and was stopped" once the time is up.
// Nothing of it stays on the state afterwards: a coroutine that inherited the check drops it at
// its first count. Inside another budget of the same state it changes nothing. Make and end it on
// the thread that uses the state, with no script of it running elsewhere.
class ScriptTimeBudget {
public:
  explicit ScriptTimeBudget(lua_State* state, double seconds = kScriptStartBudgetSeconds);
  ~ScriptTimeBudget();
  ScriptTimeBudget(const ScriptTimeBudget&) = delete;
  ScriptTimeBudget& operator=(const ScriptTimeBudget&) = delete;

  // Whether the budget stopped a script.
  bool stopped() const { return stopped_; }

  // The count hook's side.
  bool due() const;
  void markStopped() { stopped_ = true; }
  double seconds() const { return seconds_; }
  // Time the script spent waiting in C is given back (ScriptBudgetPause).
  void extend(double seconds) { deadline_ += seconds; }

private:
  lua_State* state_;
  double deadline_;
  double seconds_;
  bool installed_ = false;
  bool stopped_ = false;
  lua_Hook previousHook_ = nullptr;
  int previousMask_ = 0;
  int previousCount_ = 0;
};

// While it lives, the running budget of the state (when there is one) stands still: a script's
// call waits in C (for the audio blocks to stay out, for the engine to rebuild), and a slow host
// or engine is not the script's running long. Make and end it on the thread that runs the state.
class ScriptBudgetPause {
public:
  explicit ScriptBudgetPause(lua_State* state);
  ~ScriptBudgetPause();
  ScriptBudgetPause(const ScriptBudgetPause&) = delete;
  ScriptBudgetPause& operator=(const ScriptBudgetPause&) = delete;

private:
  ScriptTimeBudget* budget_ = nullptr;
  double start_ = 0;
};
