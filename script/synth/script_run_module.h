// `lua_module`: a record whose block process, parameter setting and parameter reading are a graph
// script's functions, found by instance name in the registry tables the graph build makes, and
// the buffer type through which the script reads and writes its port buffers.
#pragma once

#include <lua.hpp>

#include "script/runtime/script_failures.h"

struct ModuleRecord;

inline constexpr const char* kScriptRunTypeKey = "lua_module";
// Ports a script-run module may declare; more is a damaged creation text.
inline constexpr int kMaxScriptRunPorts = 256;

// "rate size inputs outputs state name". The state must be the one a ScriptStateAdmission on
// this thread holds: a pointer read from text is never trusted by itself.
ModuleRecord* create_script_run_module(const char* creation_text);

// While it lives, creation texts on this thread may name this script state.
class ScriptStateAdmission {
public:
  explicit ScriptStateAdmission(lua_State* state);
  ~ScriptStateAdmission();
  ScriptStateAdmission(const ScriptStateAdmission&) = delete;
  ScriptStateAdmission& operator=(const ScriptStateAdmission&) = delete;

private:
  lua_State* previous_;
};

// While it lives, the script-run modules this thread runs share one block budget
// (kScriptBlockBudgetSeconds): their work together is stopped at it, not each one's, and a module
// whose turn comes once it is spent sits that block out (silent, its set and get not called)
// without being stopped. Inside another (a sub-synth's block within its parent's), that one
// holds. Outside any, each call has a block budget of its own.
class ScriptRunBlockBudget {
public:
  ScriptRunBlockBudget();
  ~ScriptRunBlockBudget();
  ScriptRunBlockBudget(const ScriptRunBlockBudget&) = delete;
  ScriptRunBlockBudget& operator=(const ScriptRunBlockBudget&) = delete;

private:
  ScriptSharedBudget budget_;
  const ScriptSharedBudget* outer_;
};

// Sets __index and __newindex on the buffer metatable at the top of the stack. May raise.
void fill_buffer_metatable(lua_State* state);
// Pushes a table of `count` buffers, bound to no port until the module's process binds them.
// May raise.
void push_buffer_table(lua_State* state, int count);
