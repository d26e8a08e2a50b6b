// The debug library as scripts get it: what a script uses to find its way (debug.getinfo,
// debug.traceback, a Lua function's upvalues and locals) keeps the interpreter's behaviour; what
// would let one line of a script wedge or crash the host is refused with an error that says why.
#pragma once

#include <lua.hpp>

// Run once the standard libraries are open (open_script_libraries does):
// - debug.sethook is an error: the count hook carries every script's time budget, and a script
//   that removed or replaced it (on its own state or a coroutine) could loop for ever.
// - debug.getfenv and debug.setfenv refuse a userdata and a C function: the natives' own
//   (io's handles and functions among them) keep their environments, where they find the C
//   functions and handles they call without a check.
// - debug.getlocal and debug.setlocal reach only a Lua function's activation: a C function's
//   stack slots (a sort's table, a match's subject), and those below a call lost to a tail
//   call, belong to C code that reads them without a check.
// - debug.getinfo's 'f' answers only a Lua function: the C functions on a script's stack (the
//   natives' protected calls that run it) take their argument as a pointer.
// debug.getupvalue and debug.setupvalue stay the interpreter's, which answer nothing for a C
// function: its upvalues (the natives' pointers among them) are out of reach already.
int restrict_script_debug_library(lua_State* state);
