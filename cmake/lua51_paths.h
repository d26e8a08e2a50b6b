/* Forced in front of the private Lua's loadlib.c: its module search defaults name no folder.
   luaconf.h defines them unconditionally (Debian's from /usr/local and /usr, its multiarch folder
   included), so this includes it first, as loadlib.c would, and defines them again; its include
   guard keeps the source's own include from undoing that. A system module would bind to whatever
   Lua the process exports, a host's own, not to this one: each script state names its support
   folder itself. */
#define loadlib_c
#define LUA_LIB
#include "luaconf.h"
#undef LUA_PATH_DEFAULT
#undef LUA_CPATH_DEFAULT
#define LUA_PATH_DEFAULT ""
#define LUA_CPATH_DEFAULT ""
