// The chunk loaders scripts call, as the interpreter's but refusing a precompiled chunk.
// None keeps the function it replaces: an upvalue would hand that back to debug.getupvalue.
#include "script/runtime/script_chunk_loaders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "script/runtime/lua_support.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_natives.h"

namespace {

const char kRefused[] = "binary chunks are not loaded from scripts (a precompiled chunk is run "
                        "without a check and could crash the host)";

bool binary(const char* bytes, size_t size) { return size > 0 && bytes[0] == LUA_SIGNATURE[0]; }

// Told at the line that asked for the chunk, also through require.
int refuse(lua_State* state, const char* function) {
  lua_pushfstring(state, "%s: %s", function, kRefused);
  return raise_at_script_position(state);
}

// As loadstring and load answer a failed compile: nil and the message.
int loaded_or_failure(lua_State* state, int status) {
  if (status == 0) return 1;
  lua_pushnil(state);
  lua_insert(state, -2);
  return 2;
}

int script_loadstring(lua_State* state) {
  size_t size;
  const char* text = luaL_checklstring(state, 1, &size);
  const char* name = luaL_optstring(state, 2, text);
  if (binary(text, size)) return refuse(state, "loadstring");
  return loaded_or_failure(state, luaL_loadbuffer(state, text, size, name));
}

// The reader load calls: each piece the script's function returns, the first checked.
struct ScriptReader {
  bool first = true;
  bool refused = false;
};

const char* read_piece(lua_State* state, void* data, size_t* size) {
  ScriptReader& reader = *static_cast<ScriptReader*>(data);
  luaL_checkstack(state, 2, "too many nested functions");
  lua_pushvalue(state, 1);
  lua_call(state, 0, 1);
  if (lua_isnil(state, -1)) {
    *size = 0;
    return nullptr;
  }
  if (!lua_isstring(state, -1)) luaL_error(state, "reader function must return a string");
  lua_replace(state, 3);  // Kept in a slot of its own while the parser reads it.
  const char* piece = lua_tolstring(state, 3, size);
  // An empty piece ends the chunk, so the first non-empty one decides.
  if (reader.first && *size > 0) {
    reader.first = false;
    if (binary(piece, *size)) {
      reader.refused = true;
      *size = 0;
      return nullptr;
    }
  }
  return piece;
}

int script_load(lua_State* state) {
  const char* name = luaL_optstring(state, 2, "=(load)");
  luaL_checktype(state, 1, LUA_TFUNCTION);
  lua_settop(state, 3);
  ScriptReader reader;
  const int status = lua_load(state, read_piece, &reader, name);
  if (reader.refused) return refuse(state, "load");
  return loaded_or_failure(state, status);
}

// As luaL_loadfile reads a named file (a first '#' line skipped but counted), then the text
// compiled; only a file scripts may read, whole. A precompiled file is an error, as from
// loadstring.
int load_text_file(lua_State* state, const char* path) {
  {
    std::string text, error;
    if (!read_script_file(state, path, text, error)) {
      lua_pushstring(state, error.c_str());
      return LUA_ERRFILE;
    }
    size_t start = 0;
    if (!text.empty() && text[0] == '#') {
      const size_t line_end = text.find('\n');
      text = line_end == std::string::npos ? std::string("\n") : text.substr(line_end);
      start = 1;
    }
    if (!binary(text.data() + start, text.size() - start)) {
      const std::string name = std::string("@") + path;
      return luaL_loadbuffer(state, text.data(), text.size(), name.c_str());
    }
  }
  return refuse(state, path);
}

// A file name is needed: without one Lua's dofile reads the standard input, which a host may
// leave open, and would wait there beyond every budget. A file refused or not read is told at
// the calling line; a compile error names the file's own.
int script_dofile(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  const int base = lua_gettop(state);
  const int status = load_text_file(state, path);
  if (status == LUA_ERRFILE) return raise_at_script_position(state);
  if (status != 0) return lua_error(state);
  lua_call(state, 0, LUA_MULTRET);
  return lua_gettop(state) - base;
}

// A file there that scripts may read; a refusal's reason joins the list of files tried.
bool readable(lua_State* state, const char* path, std::string& why) {
  std::FILE* file = open_script_file(state, path, "r", why);
  if (!file) return false;
  std::fclose(file);
  return true;
}

// package.path's templates tried in turn, as require's own searcher does; leaves the file found
// or the list of files tried.
bool find_module_file(lua_State* state, const char* name) {
  name = luaL_gsub(state, name, ".", LUA_DIRSEP);
  lua_getfield(state, lua_upvalueindex(1), "path");
  const char* path = lua_tostring(state, -1);
  if (!path) luaL_error(state, LUA_QL("package.path") " must be a string");
  lua_pushliteral(state, "");
  while (*path) {
    const char* end = std::strchr(path, *LUA_PATHSEP);
    if (!end) end = path + std::strlen(path);
    if (end != path) {
      lua_pushlstring(state, path, end - path);
      const char* file = luaL_gsub(state, lua_tostring(state, -1), LUA_PATH_MARK, name);
      lua_remove(state, -2);
      std::string why;
      if (readable(state, file, why)) return true;
      lua_pushfstring(state, "\n\tno file " LUA_QS "%s", file,
                      why.empty() ? "" : (" (" + why + ")").c_str());
      lua_remove(state, -2);
      lua_concat(state, 2);
    }
    path = *end ? end + 1 : end;
  }
  return false;
}

int search_lua_module(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  if (!find_module_file(state, name)) return 1;
  const char* file = lua_tostring(state, -1);
  if (load_text_file(state, file) != 0) {
    lua_pushfstring(state, "error loading module " LUA_QS " from file " LUA_QS ":\n\t%s",
                    lua_tostring(state, 1), file, lua_tostring(state, -1));
    return raise_at_script_position(state);
  }
  return 1;
}

const luaL_Reg kTextLoaders[] = {{"loadstring", guarded_native<script_loadstring>},
                                 {"load", guarded_native<script_load>},
                                 {"dofile", guarded_native<script_dofile>},
                                 {nullptr, nullptr}};

// require's second searcher, of Lua files on package.path, given the package table it reads.
void replace_lua_file_searcher(lua_State* state) {
  lua_getglobal(state, LUA_LOADLIBNAME);
  if (lua_istable(state, -1)) {
    lua_getfield(state, -1, "loaders");
    if (lua_istable(state, -1)) {
      lua_pushvalue(state, -2);
      lua_pushcclosure(state, guarded_native<search_lua_module>, 1);
      lua_rawseti(state, -2, 2);
    }
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
}

}  // namespace

int refuse_script_binary_chunks(lua_State* state) {
  lua_pushvalue(state, LUA_GLOBALSINDEX);
  luaL_register(state, nullptr, kTextLoaders);
  lua_pop(state, 1);
  replace_lua_file_searcher(state);
  return 0;
}
