// Script table utf8: file, process and system services with UTF-8 texts, and the function that
// puts them in place of the interpreter's built-ins. A path reaches the platform's calls as the
// descriptor of what was judged (script_files.h), never again as text.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/debug_sink.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8_text.h"
#include "script/runtime/libzub.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_files.h"
#include "script/runtime/script_natives.h"

namespace {

// --- file handles: the io library's own file objects, closed through their environment ---

FILE** new_file_handle(lua_State* state) {
  auto** handle = static_cast<FILE**>(lua_newuserdata(state, sizeof(FILE*)));
  *handle = nullptr;
  luaL_getmetatable(state, LUA_FILEHANDLE);
  lua_setmetatable(state, -2);
  return handle;
}

int close_result(lua_State* state, bool closed, int error_number) {
  if (!closed) return push_fail_triple(state, nullptr, error_number);
  lua_pushboolean(state, 1);
  return 1;
}

int close_command_stream(lua_State* state) {
  auto** handle = static_cast<FILE**>(luaL_checkudata(state, 1, LUA_FILEHANDLE));
  const bool closed = close_command_pipe(*handle);
  const int error_number = errno;
  *handle = nullptr;
  return close_result(state, closed, error_number);
}

int utf8_open(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  const char* mode = luaL_optstring(state, 2, "r");
  return push_script_file_handle(state, name, mode);
}

// Leave why the path is refused on the stack, the caller's place first; false when allowed (the
// object or place then opened unless the system refused).
bool refused(lua_State* state, const char* function, const std::string& why) {
  if (why.empty()) return false;
  push_script_refusal(state, function, why);
  return true;
}

bool refused_object(lua_State* state, const char* function, const char* path, int& object) {
  std::string why;
  object = open_script_object(state, path, ScriptFileUse::kRead, why);
  return refused(state, function, why);
}

bool refused_place(lua_State* state, const char* function, const char* path, ScriptFileUse use,
                   t_script_place& place) {
  std::string why;
  open_script_place(state, path, use, place, why);
  return refused(state, function, why);
}

// The fail triple of a refused path: nil, why, EACCES.
int refused_triple(lua_State* state) {
  lua_pushnil(state);
  lua_insert(state, -2);
  lua_pushinteger(state, EACCES);
  return 3;
}

// A program a script runs ends at the budget's deadline.
double wait_seconds(lua_State* state) {
  const double left = script_budget_left(state);
  return std::isfinite(left) ? left : -1;
}

int utf8_popen(lua_State* state) {
  const char* command = luaL_checkstring(state, 1);
  const char* mode = luaL_optstring(state, 2, "r");
  // The C library's pipes take only "r" or "w"; a "b" or "t" written for other systems goes.
  const char* direction = mode[0] == 'w' ? "w" : (mode[0] == 'r' ? "r" : mode);
  FILE** handle = new_file_handle(state);
  *handle = open_command_pipe(command, direction);
  return *handle ? 1 : push_fail_triple(state, command, errno);
}

// --- texts ---

int utf8_less(lua_State* state) {
  const char* a = luaL_checkstring(state, 1);
  const char* b = luaL_checkstring(state, 2);
  lua_pushboolean(state, logical_compare(a, b) == -1);
  return 1;
}

// Pieces of the text to map one at a time, each counted: a cut never falls inside a character.
constexpr size_t kMappedPiece = 65536;
constexpr int kLongestContinuation = 3;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int push_mapped(lua_State* state, std::string (*mapping)(std::string_view)) {
  const std::string_view text = luaL_checkstring(state, 1);
  std::string mapped;
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.size(), at + kMappedPiece);
    for (int k = 0; k < kLongestContinuation && end < text.size() && is_continuation(text[end]);
         ++k)
      ++end;
    count_native_bytes(state, end - at);
    mapped += mapping(text.substr(at, end - at));
    at = end;
  }
  push_native_text(state, mapped);
  return 1;
}

int script_upper(lua_State* state) { return push_mapped(state, utf8_upper); }

int script_lower(lua_State* state) { return push_mapped(state, utf8_lower); }

// --- folders and files ---

void push_name_table(lua_State* state, const std::vector<std::string>& names,
                     const std::string& root) {
  lua_createtable(state, static_cast<int>(names.size()), 1);
  push_text(state, root);
  lua_setfield(state, -2, "root");
  for (size_t i = 0; i < names.size(); ++i) {
    push_text(state, names[i]);
    lua_rawseti(state, -2, static_cast<int>(i + 1));
  }
}

int push_folder_listing(lua_State* state, const char* given, int folder) {
  std::string root = *given ? given : "./";
  if (root.back() != '/') root += '/';
  std::vector<std::string> files, folders;
  const int error_number = folder < 0 ? errno : list_folder(folder, files, folders);
  push_name_table(state, files, root);
  push_name_table(state, folders, root);
  if (!error_number) return 2;
  lua_pushinteger(state, error_number);
  return 3;
}

int utf8_dir(lua_State* state) {
  const char* path = luaL_optstring(state, 1, "./");
  int folder = -1;
  if (refused_object(state, "utf8.dir", path, folder)) return lua_error(state);
  const int results = push_folder_listing(state, path, folder);
  if (folder >= 0) close(folder);
  return results;
}

const char* type_name(t_file_type type) {
  switch (type) {
    case kFileTypeDirectory:
      return "directory";
    case kFileTypeRegular:
      return "regular";
    case kFileTypeCharacter:
      return "character special";
    default:
      return "unknown";
  }
}

void set_number_field(lua_State* state, const char* name, long long value) {
  lua_pushnumber(state, static_cast<lua_Number>(value));
  lua_setfield(state, -2, name);
}

int utf8_stat(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  int object = -1;
  if (refused_object(state, "utf8.stat", path, object)) return lua_error(state);
  t_file_status status;
  const bool known = object >= 0 && descriptor_status(object, &status);
  if (object >= 0) close(object);
  if (!known) return 0;
  lua_createtable(state, 0, 5);
  lua_pushstring(state, type_name(status.type));
  lua_setfield(state, -2, "type");
  set_number_field(state, "size", status.size);
  set_number_field(state, "accesTime", status.access_time);
  set_number_field(state, "modificationTime", status.modification_time);
  set_number_field(state, "creationTime", status.creation_time);
  return 1;
}

int utf8_remove(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  t_script_place place;
  if (refused_place(state, "os.remove", name, ScriptFileUse::kWrite, place))
    return refused_triple(state);
  const bool removed = place.folder >= 0 && remove_file_at(place.folder, place.name);
  const int error_number = place.folder >= 0 ? errno : place.error_number;
  close_script_place(place);
  if (!removed) return push_fail_triple(state, name, error_number);
  lua_pushboolean(state, 1);
  return 1;
}

int utf8_rename(lua_State* state) {
  const char* old_name = luaL_checkstring(state, 1);
  const char* new_name = luaL_checkstring(state, 2);
  t_script_place from, to;
  to.folder = -1;
  bool refused_either = refused_place(state, "os.rename", old_name, ScriptFileUse::kWrite, from);
  try {
    refused_either =
        refused_either || refused_place(state, "os.rename", new_name, ScriptFileUse::kWrite, to);
  } catch (...) {
    // The budget's stop while the second name is judged: the first's folder is ours to close.
    close_script_place(from);
    throw;
  }
  const bool opened = !refused_either && from.folder >= 0 && to.folder >= 0;
  const bool renamed = opened && rename_file_at(from.folder, from.name, to.folder, to.name);
  const int error_number =
      opened ? errno : (from.folder < 0 ? from.error_number : to.error_number);
  close_script_place(from);
  close_script_place(to);
  if (refused_either) return refused_triple(state);
  if (!renamed) return push_fail_triple(state, old_name, error_number);
  lua_pushboolean(state, 1);
  return 1;
}

int utf8_chdir(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  if (!change_folder(path)) return luaL_error(state, "Can't change directory to %s.", path);
  return 0;
}

int push_text_unless_empty(lua_State* state, const std::string& text) {
  if (text.empty()) return 0;
  push_text(state, text);
  return 1;
}

int utf8_pwd(lua_State* state) { return push_text_unless_empty(state, current_folder()); }

int utf8_mkdir(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  t_script_place place;
  if (refused_place(state, "utf8.mkdir", path, ScriptFileUse::kMakeFolder, place))
    return lua_error(state);
  const bool made = place.folder >= 0 && make_folder_at(place.folder, place.name);
  close_script_place(place);
  lua_pushboolean(state, made);
  return 1;
}

// --- environment and the special folder names ---

// A folder variable that is set wins; otherwise the install layout stands in.
std::string folder_value(const std::string& name, const std::string& fallback) {
  std::string value;
  return environment_variable(name.c_str(), value) ? value : fallback;
}

// The roaming settings folder: both utf8.getenv('APPDATA') and utf8.getuserdatapath answer it.
std::string application_data_folder() { return folder_value("APPDATA", user_data_folder()); }

int utf8_getuserdatapath(lua_State* state) {
  return push_text_unless_empty(state, application_data_folder());
}

bool module_part(const std::string& key, std::string& value) {
  const std::string file = module_file_name(reinterpret_cast<const void*>(&module_part));
  const size_t slash = file.find_last_of('/');
  if (file.empty() || slash == std::string::npos) return false;
  const std::string name = file.substr(slash + 1);
  if (key == "MODULEPATH") {
    value = file.substr(0, slash);
  } else if (key == "MODULENAME") {
    value = name;
  } else {
    const size_t dot = name.find_last_of('.');
    value = dot == std::string::npos ? std::string() : name.substr(0, dot);
  }
  return true;
}

// Beside the special names, a script reads only the variables set for this program and the
// debugging switch: any other may hold a secret of the user's (a token, a password) that a
// script could put into a saved state, that is into the host's project.
bool script_reads_variable(const char* name) {
  constexpr char kProgramPrefix[] = "KESTREL_";
  return std::strncmp(name, kProgramPrefix, sizeof kProgramPrefix - 1) == 0 ||
         std::strcmp(name, "ZUB_IS_DEBUGGING") == 0;
}

bool unless_empty(const std::string& text, std::string& value) {
  value = text;
  return !text.empty();
}

int push_environment(lua_State* state, const char* name) {
  std::string value;
  if (!script_environment_value(name, value)) return 0;
  push_text(state, value);
  return 1;
}

int utf8_getenv(lua_State* state) {
  const char* name = luaL_checkstring(state, 1);
  return push_environment(state, name);
}

// --- processes and the desktop ---

int run_command(lua_State* state, const char* command) {
  int exit_code = 0;
  const int error_number =
      run_and_wait(split_command_line(command), &exit_code, wait_seconds(state));
  count_script_wait(state);
  if (error_number) {
    debug_output("CreateProcessW failed.");
    debug_output(command);
    debug_output("\n");
    lua_pushnil(state);
    lua_pushinteger(state, error_number);
    return 2;
  }
  if (exit_code < 0) {
    lua_pushnil(state);
  } else {
    lua_pushinteger(state, exit_code);
  }
  return 1;
}

int utf8_execute(lua_State* state) {
  if (lua_isnoneornil(state, 1)) return 0;
  const char* command = luaL_checkstring(state, 1);
  return run_command(state, command);
}

int utf8_launch(lua_State* state) {
  const char* file = luaL_checkstring(state, 1);
  // The opener takes no parameters, but a non-text one is refused like any bad argument.
  luaL_optstring(state, 2, nullptr);
  shell_open(file, wait_seconds(state));
  count_script_wait(state);
  lua_pushboolean(state, 0);
  return 1;
}

int utf8_reveal(lua_State* state) {
  const char* path = luaL_checkstring(state, 1);
  lua_pushboolean(state, shell_open(path, wait_seconds(state)));
  count_script_wait(state);
  return 1;
}

const luaL_Reg kUtf8Functions[] = {
    {"open", guarded_native<utf8_open>},       {"less", guarded_native<utf8_less>},     {"upper", guarded_native<script_upper>},
    {"lower", guarded_native<script_lower>},     {"dir", guarded_native<utf8_dir>},       {"getenv", guarded_native<utf8_getenv>},
    {"popen", guarded_native<utf8_popen>},     {"execute", guarded_native<utf8_execute>}, {"remove", guarded_native<utf8_remove>},
    {"rename", guarded_native<utf8_rename>},   {"stat", guarded_native<utf8_stat>},     {"chdir", guarded_native<utf8_chdir>},
    {"pwd", guarded_native<utf8_pwd>},         {"launch", guarded_native<utf8_launch>}, {"reveal", guarded_native<utf8_reveal>},
    {"mkdir", guarded_native<utf8_mkdir>},     {"getuserdatapath", guarded_native<utf8_getuserdatapath>},
    {nullptr, nullptr}};

#define KESTREL_MOST_SCRIPT_FILE_BYTES "16777216"
static_assert(kMostScriptFileBytes == 16777216, "utf8.loadfile's chunk states the bound");

const char* const kUtf8Chunks[] = {
    // The handle is closed at once so that the file is not held until collection; a file that
    // opens but cannot be read (a folder) answers like one that does not open.
    // It reads as every script file is read, at most kMostScriptFileBytes.
    "function utf8.loadfile(fn) local f, e = utf8.open(fn, 'r'); if not f then return nil, e end; "
    "local s, r = f:read(" KESTREL_MOST_SCRIPT_FILE_BYTES " + 1); f:close(); "
    "if not s and r then return nil, fn .. ': ' .. tostring(r) end; s = s or ''; "
    "if #s > " KESTREL_MOST_SCRIPT_FILE_BYTES " then return nil, fn .. ': larger than the ' .. "
    KESTREL_MOST_SCRIPT_FILE_BYTES " / 2^20 .. ' MB a script file may have' end; "
    "return loadstring(s) end",
    "function utf8.sort(t) return table.sort(t, utf8.less) end",
    "function utf8.replaceBuiltIns() io.open = utf8.open; io.popen = utf8.popen; "
    "os.getenv = utf8.getenv; os.execute = utf8.execute; os.remove = utf8.remove; "
    "os.rename = utf8.rename; loadfile = utf8.loadfile; string.upper = utf8.upper; "
    "string.lower = utf8.lower end",
    nullptr};
#undef KESTREL_MOST_SCRIPT_FILE_BYTES

// Gives the function utf8[name] an environment whose __close closes the handles it makes.
void set_closer(lua_State* state, const char* name, lua_CFunction closer) {
  lua_getfield(state, -1, name);
  lua_createtable(state, 0, 1);
  lua_pushcfunction(state, closer);
  lua_setfield(state, -2, "__close");
  lua_setfenv(state, -2);
  lua_pop(state, 1);
}

}  // namespace

bool script_environment_value(const char* name, std::string& value) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (key == "MODULEPATH" || key == "MODULENAME" || key == "MODULEBASENAME")
    return module_part(key, value);
  if (key == "PROGRAMFILES" || key == "PROGRAMFILES(X86)")
    return unless_empty(program_files_folder(key.c_str()), value);
  if (key == "COMMONPROGRAMFILES" || key == "COMMONPROGRAMFILES(X86)")
    return unless_empty(folder_value(key, install_prefix() + "/share"), value);
  if (key == "APPDATA") return unless_empty(application_data_folder(), value);
  return script_reads_variable(name) && environment_variable(name, value);
}

std::string expand_environment_parts(const std::string& text) {
  std::string expanded;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find("$(", at);
    if (start == std::string::npos) break;
    // The name runs to the parenthesis that balances the opening one, as Lua's %b() finds it.
    size_t end = start + 1;
    for (int depth = 0; end < text.size(); ++end) {
      depth += text[end] == '(' ? 1 : text[end] == ')' ? -1 : 0;
      if (depth == 0) break;
    }
    if (end >= text.size()) {
      expanded += text.substr(at, start + 1 - at);
      at = start + 1;
      continue;
    }
    std::string value;
    const std::string name = text.substr(start + 2, end - start - 2);
    expanded += text.substr(at, start - at);
    expanded += script_environment_value(name.c_str(), value) ? value
                                                               : text.substr(start, end - start + 1);
    at = end + 1;
  }
  return expanded + text.substr(at);
}

int luaopen_libzub_utf8(lua_State* state) {
  register_library(state, "utf8", kUtf8Functions, kUtf8Chunks);
  set_closer(state, "popen", close_command_stream);
  return 1;
}
