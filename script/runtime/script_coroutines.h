// The coroutine library's resume and wrap under the time budget: every coroutine gets the running
// budget's check as it is resumed, and its resumer as it comes back, so that a coroutine made
// before a stop (or under no budget) meets the stop at its next instruction, and a stop walks
// nothing of the state (a walk of a big heap's objects took longer than an audio block).
#pragma once

#include <lua.hpp>

// coroutine.resume and coroutine.wrap as the interpreter's, in the state's coroutine table.
int open_budgeted_coroutines(lua_State* state);
