/* The count of work done in C inside the private Lua (lua51_work.h): it runs down the count
   hook's instruction count as the interpreter's instructions do. */
#include "lua51_work.h"
#include "lua51_natives.h"

#include "ldebug.h"
#include "ldo.h"

/* False without a count hook, for a count of 0 (which never fires), and outside every call (the
   program's own load of a chunk): a hook needs a running function to tell of. */
static int counts(lua_State *L) {
  return (L->hookmask & LUA_MASKCOUNT) && L->basehookcount > 0 && L->ci != L->base_ci;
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

static int look_protected(lua_State *L) {
  kestrel_lua_look(L);
  return 0;
}

int kestrel_lua_native_work(lua_State *L, size_t instructions) {
  if (!counts(L)) return 0;
  if (L->hookcount > 0 && (size_t)L->hookcount > instructions) {
    L->hookcount -= (int)instructions;
    return 0;
  }
  return lua_cpcall(L, look_protected, NULL);
}
