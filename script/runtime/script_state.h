// Script state helpers: states that know their native owner, and protected ways of running
// chunks and calling script functions. None lets a script error reach the caller: each answers
// a success flag and takes the error message off the stack.
#pragma once

#include <lua.hpp>

#include "script/runtime/script_memory.h"

// Under a memory cap (script_memory.h).
lua_State* new_owned_script_state(void* owner, std::size_t memory_cap = kScriptMemoryCapBytes);
// new_owned_script_state on a memory pool of its own, for a state that runs on the audio thread
// (script_pool.h): the engine's and its script sub-synths'.
lua_State* new_owned_script_state_pooled(void* owner,
                                         std::size_t memory_cap = kScriptAudioMemoryCapBytes);
// Null for a state made elsewhere.
void* get_script_state_owner(lua_State* state);
void close_script_state(lua_State* state);

// Runs the text; afterwards the stack is its height on entry plus keep (results cut or filled
// with nil). On failure the first kept slot holds the error message.
bool run_script_chunk(lua_State* state, const char* text, int keep, bool quiet);
// Protected call of the function below the arguments; an error message is removed.
bool call_script_quietly(lua_State* state, int argument_count, int result_count);
// Runs a native function in protected mode (and under run_native, script_natives.h) with data
// as its light userdata argument; the stack is left as it was and an error is dropped.
bool call_native_protected(lua_State* state, lua_CFunction function, void* data);
// Pushes the global name, or the field name of the global table table_name. True only when a
// function is now on top; otherwise the value found (or the non-table global) stays pushed.
bool push_script_function(lua_State* state, const char* name, const char* table_name);
// Calls that function without arguments, keeping result_count results; on any failure the
// stack is left as it was.
bool call_script_function(lua_State* state, const char* name, const char* table_name,
                          int result_count);
