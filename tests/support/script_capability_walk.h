// Every C function a script of a state can reach, as a script reaches it: from the globals,
// through tables (keys and values), metatables (of tables, strings, userdata), the upvalues and
// environments of Lua functions, what debug.getinfo answers at every stack level (the state's
// own protected calls included), and what the natives that make functions answer. The walk
// uses no registry: what it finds outside the state's capability table is a way round it.
#pragma once

#include <lua.hpp>

#include <set>
#include <string>
#include <vector>

#include "script/runtime/script_capabilities.h"

// Run inside the state, as a script: records the functions at every stack level, inside the
// C functions that call back into Lua (pcall, xpcall, sort, gsub, a coroutine, LuaSocket's try
// and protect), and the functions the function-making natives answer.
inline constexpr const char* kCapabilityStackChunk = R"(
local found = {}
local function levels()
  for level = 0, 200 do
    local info = debug.getinfo(level, 'f')
    if not info then break end
    found[#found + 1] = info.func or false
    local index = 1
    while true do
      local ok, name, value = pcall(debug.getlocal, level, index)
      if not ok or not name then break end
      found[#found + 1] = value
      index = index + 1
    end
  end
end
levels()
pcall(levels)
xpcall(levels, levels)
table.sort({2, 1, 3}, function(a, b) levels() return a < b end)
string.gsub('a', 'a', function() levels() end)
coroutine.wrap(levels)()
local co = coroutine.create(function() coroutine.yield() end)
coroutine.resume(co)
found[#found + 1] = co
for level = 0, 20 do
  local info = debug.getinfo(co, level, 'f')
  if not info then break end
  found[#found + 1] = info.func or false
end
found[#found + 1] = string.gmatch('', '')
found[#found + 1] = coroutine.wrap(function() end)
found[#found + 1] = ipairs({})
found[#found + 1] = pairs({})
if socket then
  found[#found + 1] = socket.newtry()
  found[#found + 1] = socket.newtry(levels)
  pcall(socket.newtry(levels), nil, 'failed')
  found[#found + 1] = socket.protect(levels)
  socket.protect(levels)()
end
CAPABILITY_WALK_FOUND = found
)";

class ScriptCapabilityWalk {
 public:
  explicit ScriptCapabilityWalk(lua_State* state) : state_(state) {}

  // The paths to C functions the table did not admit.
  std::vector<std::string> unadmitted(bool run_stack_chunk = true) {
    if (run_stack_chunk && luaL_loadstring(state_, kCapabilityStackChunk) == 0)
      lua_pcall(state_, 0, 0, 0);
    lua_pushvalue(state_, LUA_GLOBALSINDEX);
    walk(lua_gettop(state_), "_G", 0);
    lua_pop(state_, 1);
    lua_pushliteral(state_, "");
    walkMetatable(lua_gettop(state_), "('')");
    lua_pop(state_, 1);
    return found_;
  }
  size_t functionsSeen() const { return functions_; }

 private:
  void walkMetatable(int index, const std::string& path) {
    if (!lua_getmetatable(state_, index)) return;
    walk(lua_gettop(state_), path + " metatable", 1);
    lua_pop(state_, 1);
  }

  void walk(int index, const std::string& path, int depth) {
    if (depth > 64 || !lua_checkstack(state_, 8)) return;
    const int type = lua_type(state_, index);
    if (type != LUA_TTABLE && type != LUA_TFUNCTION && type != LUA_TUSERDATA) return;
    if (!seen_.insert(lua_topointer(state_, index)).second) return;
    if (type == LUA_TFUNCTION) {
      ++functions_;
      if (lua_iscfunction(state_, index)) {
        if (!script_capability_of(state_, lua_tocfunction(state_, index))) found_.push_back(path);
        return;
      }
      for (int i = 1;; ++i) {
        const char* name = lua_getupvalue(state_, index, i);
        if (!name) break;
        walk(lua_gettop(state_), path + " upvalue " + name, depth + 1);
        lua_pop(state_, 1);
      }
      lua_getfenv(state_, index);
      walk(lua_gettop(state_), path + " environment", depth + 1);
      lua_pop(state_, 1);
      return;
    }
    walkMetatable(index, path);
    if (type != LUA_TTABLE) return;
    lua_pushnil(state_);
    while (lua_next(state_, index)) {
      const int value = lua_gettop(state_);
      std::string key = "?";
      if (lua_type(state_, value - 1) == LUA_TSTRING) key = lua_tostring(state_, value - 1);
      if (lua_type(state_, value - 1) == LUA_TNUMBER)
        key = std::to_string(static_cast<long long>(lua_tonumber(state_, value - 1)));
      walk(value - 1, path + "[key " + key + "]", depth + 1);
      walk(value, path + "." + key, depth + 1);
      lua_pop(state_, 1);
    }
  }

  lua_State* state_;
  std::set<const void*> seen_;
  std::vector<std::string> found_;
  size_t functions_ = 0;
};
