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

// Sets __index and __newindex on the buffer metatable at the top of the stack. May raise.
void fill_buffer_metatable(lua_State* state);
// Pushes a table of `count` buffers, bound to no port until the module's process binds them.
// May raise.
void push_buffer_table(lua_State* state, int count);
