/* Work the private Lua's library functions do in C, counted as instructions for the count hook:
   a time budget that looks at the clock every so many instructions then also looks inside a
   pattern match that backtracks, a string.rep of a huge count, a table.concat of a huge table,
   the joins of a string buffer (string.upper, format, gsub ... of a huge text) and the lexing of
   a huge chunk, and stops them as it stops a loop of the script's own (lua51_work.patch calls
   these, inside Lua's own sources; lua51_natives.h is the form for natives in C++). */
#ifndef kestrel_lua51_work_h
#define kestrel_lua51_work_h

#include <stddef.h>

#include "lua.h"
#include "lstate.h"

#include "lua51_natives.h"

#define kestrel_lua_bytes(n) ((size_t)(n) / KESTREL_LUA_BYTES_PER_INSTRUCTION)

/* The count has run out: the count hook runs now. */
void kestrel_lua_look(lua_State *L);

/* Counts the work; when the count runs out the count hook runs here, as it would at an
   instruction. Only where the caller may be stopped by an error (a library function between
   two steps of its work, holding no pointer into the stack). Inline: the matcher calls it at
   every step. */
static inline void kestrel_lua_work(lua_State *L, size_t instructions) {
  if (!(L->hookmask & LUA_MASKCOUNT)) return;
  if (L->hookcount > 0 && (size_t)L->hookcount > instructions) {
    L->hookcount -= (int)instructions;
    return;
  }
  kestrel_lua_look(L);
}

/* Counts the work; when the count runs out the hook runs at the next instruction instead.
   Safe anywhere. */
void kestrel_lua_debt(lua_State *L, size_t instructions);

#endif
