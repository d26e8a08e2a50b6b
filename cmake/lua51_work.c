/* The count of work done in C inside the private Lua (lua51_work.h): it runs down the count
   hook's instruction count as the interpreter's instructions do. */
#include "lua51_work.h"

#include "ldebug.h"
#include "ldo.h"

/* False without a count hook, and for a count of 0 (which never fires). */
static int counts(lua_State *L) {
  return (L->hookmask & LUA_MASKCOUNT) && L->basehookcount > 0;
}

void kestrel_lua_look(lua_State *L) {
  if (!counts(L)) return;
  resethookcount(L);
  luaD_callhook(L, LUA_HOOKCOUNT, -1);
}

void kestrel_lua_debt(lua_State *L, size_t instructions) {
  if (!counts(L)) return;
  if (L->hookcount > 0 && (size_t)L->hookcount > instructions)
    L->hookcount -= (int)instructions;
  else
    L->hookcount = 1;
}
