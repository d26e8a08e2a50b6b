// Script state start-up.
#include "script/runtime/bootstrap.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/process.h"
#include "script/runtime/libzub.h"
#include "script/runtime/script_chunk_loaders.h"
#include "script/runtime/script_collector.h"
#include "script/runtime/script_coroutines.h"
#include "script/runtime/script_debug_library.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_finalisers.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_state.h"

#ifndef KESTREL_DEVELOPMENT_ROOT
#define KESTREL_DEVELOPMENT_ROOT ""
#endif

namespace {

std::atomic<int> standalone{0};
std::string development_root = KESTREL_DEVELOPMENT_ROOT;

const luaL_Reg kLibraryList[] = {
    {"", luaopen_base},           {LUA_LOADLIBNAME, luaopen_package},
    {LUA_TABLIBNAME, luaopen_table}, {LUA_IOLIBNAME, luaopen_io},
    {LUA_OSLIBNAME, luaopen_os},  {LUA_STRLIBNAME, luaopen_string},
    {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
    {"libzub", luaopen_libzub},   {nullptr, nullptr}};

int open_library_list(lua_State* state) {
  for (const luaL_Reg* library = kLibraryList; library->func; ++library) {
    lua_pushcfunction(state, library->func);
    lua_pushstring(state, library->name);
    lua_call(state, 1, 0);
  }
  install_script_file_methods(state);
  withhold_script_finalisers(state);
  open_counted_collector(state);
  open_budgeted_coroutines(state);
  refuse_script_binary_chunks(state);
  restrict_script_debug_library(state);
  seal_script_state(state);
  return 0;
}

int open_core(lua_State* state) { return open_libzub_core(state); }

// The interpreter's defaults and LUA_PATH/LUA_CPATH may name the system's module folders, whose
// native modules bind to whatever Lua the process exports (a host's own), not to this state's.
// Only the folders the support script or the development tree name are searched.
const char kOwnSearchPaths[] = "package.path = ''; package.cpath = ''";

// Runs a native opener in protected mode; a failure is dropped like every start-up error.
void run_protected(lua_State* state, lua_CFunction function) {
  call_native_protected(state, function, nullptr);
}

// A Lua string literal holding the text exactly.
std::string quoted(const std::string& text) {
  std::string literal = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      literal += '\\';
      literal += c;
    } else if (c == '\n' || c == '\r' || c == '\0') {
      // Three digits, so that a digit after it is not read as part of the escape.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned char>(c));
      literal += escape;
    } else {
      literal += c;
    }
  }
  return literal + "\"";
}

const char kDevelopmentChunk[] =
    "if PRODUCT_DIRECTORY == nil then return false end\n"
    "if root == '' then return false end\n"
    "local product = root .. '/products/' .. PRODUCT_DIRECTORY\n"
    "local tree = product .. '/lua'\n"
    "for _, marker in ipairs{tree .. '/shared/app_info.lua', root .. "
    "'/src/lua/shared/platform.lua'} do\n"
    "  local f = io.open(marker, 'r')\n"
    "  if not f then return false end\n"
    "  f:close()\n"
    "end\n"
    "package.path = tree .. '/gui/?.lua;' .. tree .. '/synth/?.lua;' .. tree .. "
    "'/shared/?.lua;' .. root .. '/src/lua/gui/?.lua;' .. root .. '/src/lua/synth/?.lua;' .. "
    "root .. '/src/lua/shared/?.lua;' .. package.path\n"
    "DEV_ROOT = root\n"
    "PRODUCT_ROOT = product\n"
    "return true\n";

std::string posix_path(const char* path) {
  std::string posix = path;
  for (char& c : posix)
    if (c == '\\') c = '/';
  return posix;
}

// A missing file and a compile error say which file and why, and the script's own errors name
// its file and line: the user is told what went wrong. The chunk answers the file's path and
// its chunk name; the start-up reads and compiles it itself, since the loaders scripts get
// refuse the precompiled form. The precompiled form is tried first only in a folder the user
// trusts.
std::string support_reader_chunk(const char* support_path, bool precompiled) {
  return "local x=([[" + posix_path(support_path) +
         "]]):gsub('$%b()', function(s) return os.getenv(s:sub(3, -2)) end); \n"
         "local f, e if " + (precompiled ? "true" : "false") +
         " then f, e = io.open((x:gsub('%.lua', '.lbin')), 'rb') if f then x = x:gsub('%.lua', "
         "'.lbin') end end if not f then f, e = io.open(x, 'r') end if not f then error(e, 0) end "
         "f:close() return x, '@' .. x\n";
}

// The precompiled support the start-up passes over, told on the standard error so that whoever
// installed it learns why the text form runs.
void tell_precompiled_passed_over(const char* support_path) {
  std::string path = posix_path(expand_environment_parts(support_path).c_str());
  for (size_t at = 0; (at = path.find(".lua", at)) != std::string::npos; at += 5)
    path.replace(at, 4, ".lbin");
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fclose(file);
    std::fprintf(stderr,
                 "Kestrelmoor: %s passed over: precompiled scripts run unchecked and are loaded "
                 "only from a folder the user lists in %s; the text form runs instead\n",
                 path.c_str(), script_trust_file().c_str());
  }
}

const char kEnvironmentSetup[] = "require 'zub_env_setup'";

// Named, so that its own errors read as the start-up's and not as a copy of the chunk.
bool run_start_up_chunk(lua_State* state, const std::string& chunk, int results) {
  return luaL_loadbuffer(state, chunk.data(), chunk.size(), "=support script start-up") == 0 &&
         lua_pcall(state, 0, results, 0) == 0;
}

// The support script's function from its path and chunk name (arguments 1 and 2). Inside a
// call, so that its read is the one every script file has (at most kMostScriptFileBytes, ended
// at the budget's deadline), and its compile counts against the time budget and the memory cap
// as a script's loadstring does: the program's own load outside a call counted neither.
int load_support_chunk(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  const char* name = luaL_checkstring(state, 2);
  int status = 0;
  {
    std::string text, error;
    if (!read_script_file(state, path, text, error)) {
      push_native_text(state, error);
      status = LUA_ERRFILE;
    } else if (!text.empty() && text[0] == LUA_SIGNATURE[0] && !script_state_trusted(state)) {
      push_native_text(state, std::string(path) +
                                  ": a precompiled chunk, loaded only from a folder the user trusts");
      status = LUA_ERRFILE;
    } else {
      status = luaL_loadbuffer(state, text.data(), text.size(), name);
    }
  }
  if (status != 0) return lua_error(state);
  return 1;
}

bool run_support_chunk(lua_State* state, const char* support_path) {
  const bool trusted = script_state_trusted(state);
  if (!trusted) tell_precompiled_passed_over(support_path);
  if (!run_start_up_chunk(state, support_reader_chunk(support_path, trusted), 2)) return false;
  lua_pushcfunction(state, guarded_native<load_support_chunk>);
  lua_insert(state, -3);
  return lua_pcall(state, 2, 1, 0) == 0 && lua_pcall(state, 0, 0, 0) == 0 &&
         run_start_up_chunk(state, kEnvironmentSetup, 0);
}

bool load_from_build_directory() {
  std::string flag;
  return environment_variable("ZUB_LOAD_FROM_BUILD_DIRECTORY", flag) && !flag.empty();
}

}  // namespace

void open_script_libraries(lua_State* state) { run_protected(state, open_library_list); }

bool try_development_tree(lua_State* state) {
  std::string root = development_root;
  for (char& c : root)
    if (c == '\\') c = '/';
  add_script_read_folder(state, root);
  const std::string chunk = "local root = " + quoted(root) + "\n" + kDevelopmentChunk;
  const bool ran = run_script_chunk(state, chunk.c_str(), 1, false);
  const bool used = ran && lua_toboolean(state, -1);
  lua_pop(state, 1);
  return used;
}

void bootstrap_script_state(lua_State* state, const char* support_path, const char* defines,
                            ScriptFailures* failures) {
  const int base = lua_gettop(state);
  set_script_folders(state, support_path ? support_script_folder(support_path) : std::string());
  open_script_libraries(state);
  run_protected(state, open_core);
  seal_script_state(state);
  run_script_chunk(state, kOwnSearchPaths, 0, true);
  run_script_chunk(state, "print = debugPrint or print", 0, false);
  if (defines) run_script_chunk(state, defines, 0, true);
  run_script_chunk(state, standalone_flag() ? "ZUB_IS_STANDALONE=true" : "ZUB_IS_STANDALONE=false",
                   0, false);
  if (!(load_from_build_directory() && try_development_tree(state)) && support_path &&
      !run_support_chunk(state, support_path)) {
    const int failed = lua_gettop(state);
    if (!try_development_tree(state) && failures) failures->addFromStack(state, failed);
  }
  lua_settop(state, base);
}

void init_script_state(lua_State* state, const char* support_path, const char* defines,
                       ScriptFailures* failures) {
  bootstrap_script_state(state, support_path, defines, failures);
}

std::string support_script_folder(const char* support_path) {
  const std::string path = posix_path(expand_environment_parts(support_path).c_str());
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

void set_standalone_flag() { standalone = 1; }

bool standalone_flag() { return standalone != 0; }

void set_development_root(const char* root) { development_root = root ? root : ""; }
