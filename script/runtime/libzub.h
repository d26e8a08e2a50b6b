// The built-in script package libzub: its openers and the global functions for timing and
// debugging. Every opener registers its table as a global and leaves it on the stack.
#pragma once

#include <lua.hpp>

#include <string>

extern "C" {
// The entry in the standard-library list; runs open_libzub_core.
int luaopen_libzub(lua_State* state);
// The MIME codec core of the socket library under the name the deliverables export.
__attribute__((visibility("default"))) int luaopen_libzub_mime_core(lua_State* state);
}

// The whole package: globals, utf8 (with the built-ins replaced), crypto, zlib, uuid, the
// socket and MIME cores, the table libzub and its package.loaded entries. Opening it twice
// only redefines the same things. Leaves nothing on the stack.
int open_libzub_core(lua_State* state);

int luaopen_libzub_utf8(lua_State* state);
int luaopen_libzub_crypto(lua_State* state);
int luaopen_libzub_zlib(lua_State* state);
int luaopen_libzub_uuid(lua_State* state);

// What os.getenv (utf8.getenv) answers for a name: the special folder names, and of the other
// environment variables only those whose names begin with KESTREL_ and ZUB_IS_DEBUGGING; false
// where it answers nil.
bool script_environment_value(const char* name, std::string& value);
// The text with every $(NAME) part replaced as a state's start-up replaces it in the support
// path; a part whose name has no value stays as written.
std::string expand_environment_parts(const std::string& text);
