// Scripts load text chunks only. Lua 5.1 runs a precompiled chunk without checking it, so one
// crafted string handed to loadstring would crash the host; the start-up's own precompiled
// support script is loaded by the start-up in C (bootstrap.cpp), not through these functions.
#pragma once

#include <lua.hpp>

// Run once the standard libraries are open (open_script_libraries does): loadstring, load,
// dofile and require's searcher of Lua files keep the interpreter's behaviour for text (a first
// line starting with '#' is still skipped), and a chunk that starts with the precompiled
// signature's first byte is an error that says so. loadfile is utf8.loadfile in every state
// (libzub puts it there), which compiles through loadstring.
int refuse_script_binary_chunks(lua_State* state);
