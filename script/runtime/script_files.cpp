// The files a state's scripts may reach (script_files.h says which), and the reading of them
// in pieces that end at the running budget's deadline.
#include "script/runtime/script_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include "platform/files.h"
#include "script/runtime/libzub.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_natives.h"

namespace {

// Registry keys: the state's folders record, and the environment its file handles close through.
char folders_key;
char handle_environment_key;

std::string application_data_folder() {
  std::string folder;
  return script_environment_value("APPDATA", folder) ? folder : user_data_folder();
}

// The path made absolute, with ".", ".." and repeated separators resolved as text.
std::string lexical_path(const std::string& path) {
  std::string whole = path;
  if (whole.empty() || whole[0] != '/') whole = current_folder() + "/" + whole;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= whole.size()) {
    size_t end = whole.find('/', at);
    if (end == std::string::npos) end = whole.size();
    const std::string part = whole.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string resolved;
  for (const std::string& part : parts) resolved += "/" + part;
  return resolved.empty() ? "/" : resolved;
}

bool real_path(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return false;
  resolved = buffer;
  return true;
}

// The path as the system would find it: links and ".." resolved as far as the path exists, the
// rest (a file or folder yet to be made) as text.
std::string resolved_path(const std::string& path) {
  const std::string whole = lexical_path(path);
  std::string resolved;
  if (real_path(path.empty() ? "." : path, resolved)) return resolved;
  const size_t slash = whole.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : whole.substr(0, slash);
  if (real_path(parent, resolved))
    return (resolved == "/" ? "" : resolved) + whole.substr(slash);
  return whole;
}

bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// The folders record: an array of readable folders, the data folder and the trust flag.
bool push_folders(lua_State* state) {
  lua_pushlightuserdata(state, &folders_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_istable(state, -1)) return true;
  lua_pop(state, 1);
  return false;
}

std::vector<std::string> read_folders(lua_State* state, std::string& data_folder) {
  std::vector<std::string> folders;
  data_folder = resolved_path(script_data_folder());
  if (!push_folders(state)) return folders;
  for (int i = 1;; ++i) {
    lua_rawgeti(state, -1, i);
    const char* folder = lua_tostring(state, -1);
    if (!folder) {
      lua_pop(state, 1);
      break;
    }
    folders.emplace_back(folder);
    lua_pop(state, 1);
  }
  lua_pop(state, 1);
  return folders;
}

bool trusts(const std::string& support_folder) {
  std::ifstream file(script_trust_file());
  for (std::string line; std::getline(file, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '/'))
      line.pop_back();
    std::string folder;
    if (!line.empty() && line[0] == '/' && real_path(line, folder) && folder == support_folder)
      return true;
  }
  return false;
}

// A reason the script's error shows, with the folders it may use.
std::string refusal(const char* path, ScriptFileUse use, const std::vector<std::string>& folders,
                    const std::string& data_folder) {
  std::string why = std::string(path);
  if (use == ScriptFileUse::kRead) {
    why += ": outside the instrument's folders (scripts read only in ";
    for (const std::string& folder : folders) why += folder + ", ";
    why += "the data folder ";
  } else {
    why += ": outside the data folder (scripts write only in the data folder ";
  }
  return why + data_folder + ")";
}

int open_flags(const char* mode) {
  const bool update = std::strchr(mode, '+') != nullptr;
  switch (mode[0]) {
    case 'r':
      return update ? O_RDWR : O_RDONLY;
    case 'w':
      return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
    case 'a':
      return (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    default:
      return -1;
  }
}

bool budget_over(lua_State* state) { return script_budget_left(state) <= 0; }

// --- reading, as the io library reads, a piece at a time ---

FILE* open_handle(lua_State* state, int index) {
  auto** handle = static_cast<FILE**>(luaL_checkudata(state, index, LUA_FILEHANDLE));
  if (!*handle) luaL_error(state, "attempt to use a closed file");
  return *handle;
}

bool read_line(lua_State* state, FILE* file) {
  luaL_Buffer buffer;
  luaL_buffinit(state, &buffer);
  for (;;) {
    char* piece = luaL_prepbuffer(&buffer);
    if (!std::fgets(piece, LUAL_BUFFERSIZE, file)) {
      luaL_pushresult(&buffer);
      return lua_objlen(state, -1) > 0;
    }
    const size_t length = std::strlen(piece);
    if (length == 0 || piece[length - 1] != '\n') {
      luaL_addsize(&buffer, length);
      if (!budget_over(state)) continue;
      luaL_pushresult(&buffer);
      return true;
    }
    luaL_addsize(&buffer, length - 1);
    luaL_pushresult(&buffer);
    return true;
  }
}

bool read_chars(lua_State* state, FILE* file, size_t count) {
  luaL_Buffer buffer;
  luaL_buffinit(state, &buffer);
  size_t got;
  do {
    const size_t wanted = count < LUAL_BUFFERSIZE ? count : LUAL_BUFFERSIZE;
    got = std::fread(luaL_prepbuffer(&buffer), 1, wanted, file);
    luaL_addsize(&buffer, got);
    count -= got;
  } while (count > 0 && got > 0 && !budget_over(state));
  luaL_pushresult(&buffer);
  return count == 0 || lua_objlen(state, -1) > 0;
}

bool read_number(lua_State* state, FILE* file) {
  lua_Number number;
  if (std::fscanf(file, LUA_NUMBER_SCAN, &number) != 1) return false;
  lua_pushnumber(state, number);
  return true;
}

bool at_end(lua_State* state, FILE* file) {
  const int c = std::getc(file);
  std::ungetc(c, file);
  lua_pushlstring(state, nullptr, 0);
  return c != EOF;
}

// The formats of file:read from the argument first on.
int read_formats(lua_State* state, FILE* file, int first) {
  int count = lua_gettop(state) - 1;
  std::clearerr(file);
  bool success = true;
  int n = first;
  if (count == 0) {
    success = read_line(state, file);
    n = first + 1;
  } else {
    luaL_checkstack(state, count + LUA_MINSTACK, "too many arguments");
    for (n = first; count-- && success; ++n) {
      if (lua_type(state, n) == LUA_TNUMBER) {
        const lua_Integer wanted = lua_tointeger(state, n);
        success = wanted == 0 ? at_end(state, file)
                              : read_chars(state, file, static_cast<size_t>(wanted));
        continue;
      }
      const char* format = lua_tostring(state, n);
      luaL_argcheck(state, format && format[0] == '*', n, "invalid option");
      switch (format[1]) {
        case 'n':
          success = read_number(state, file);
          break;
        case 'l':
          success = read_line(state, file);
          break;
        case 'a':
          read_chars(state, file, ~static_cast<size_t>(0));
          success = true;
          break;
        default:
          return luaL_argerror(state, n, "invalid format");
      }
    }
  }
  count_script_wait(state);
  if (std::ferror(file)) {
    const int error_number = errno;
    lua_pushnil(state);
    lua_pushstring(state, std::strerror(error_number));
    lua_pushinteger(state, error_number);
    return 3;
  }
  if (!success) {
    lua_pop(state, 1);
    lua_pushnil(state);
  }
  return n - first;
}

int close_script_stream(lua_State* state) {
  auto** handle = static_cast<FILE**>(luaL_checkudata(state, 1, LUA_FILEHANDLE));
  const bool closed = std::fclose(*handle) == 0;
  const int error_number = errno;
  *handle = nullptr;
  if (!closed) {
    lua_pushnil(state);
    lua_pushstring(state, std::strerror(error_number));
    lua_pushinteger(state, error_number);
    return 3;
  }
  lua_pushboolean(state, 1);
  return 1;
}

// A new handle whose environment closes it, as the io library's handles close.
FILE** new_handle(lua_State* state) {
  auto** handle = static_cast<FILE**>(lua_newuserdata(state, sizeof(FILE*)));
  *handle = nullptr;
  luaL_getmetatable(state, LUA_FILEHANDLE);
  lua_setmetatable(state, -2);
  lua_pushlightuserdata(state, &handle_environment_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (!lua_istable(state, -1)) {
    lua_pop(state, 1);
    lua_createtable(state, 0, 1);
    lua_pushcfunction(state, guarded_native<close_script_stream>);
    lua_setfield(state, -2, "__close");
    lua_pushlightuserdata(state, &handle_environment_key);
    lua_pushvalue(state, -2);
    lua_rawset(state, LUA_REGISTRYINDEX);
  }
  lua_setfenv(state, -2);
  return handle;
}

void push_line_iterator(lua_State* state, int file, bool close_at_end) {
  lua_pushvalue(state, file);
  lua_pushboolean(state, close_at_end);
  lua_pushcclosure(state, guarded_native<script_file_line_iterator>, 2);
}

}  // namespace

std::string script_data_folder() { return application_data_folder() + "/Orvane/Kestrelmoor/data"; }

std::string script_trust_file() { return user_data_folder() + "/Orvane/Kestrelmoor/trusted-folders"; }

void set_script_folders(lua_State* state, const std::string& support_folder) {
  lua_pushlightuserdata(state, &folders_key);
  lua_createtable(state, 2, 1);
  if (!support_folder.empty()) {
    std::string folder = resolved_path(support_folder);
    lua_pushstring(state, folder.c_str());
    lua_rawseti(state, -2, 1);
    lua_pushboolean(state, trusts(folder));
    lua_setfield(state, -2, "trusted");
  }
  lua_rawset(state, LUA_REGISTRYINDEX);
  // The folder the support script itself lies in, when it is a link: an instrument made of a
  // shared script and a folder of its own.
  std::string script;
  if (!support_folder.empty() && real_path(support_folder + "/support.lua", script))
    add_script_read_folder(state, script.substr(0, script.find_last_of('/')));
}

void add_script_read_folder(lua_State* state, const std::string& folder) {
  if (folder.empty() || !push_folders(state)) return;
  const std::string resolved = resolved_path(folder);
  const int count = static_cast<int>(lua_objlen(state, -1));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(state, -1, i);
    const bool known = resolved == lua_tostring(state, -1);
    lua_pop(state, 1);
    if (known) {
      lua_pop(state, 1);
      return;
    }
  }
  lua_pushstring(state, resolved.c_str());
  lua_rawseti(state, -2, count + 1);
  lua_pop(state, 1);
}

bool script_state_trusted(lua_State* state) {
  if (!push_folders(state)) return false;
  lua_getfield(state, -1, "trusted");
  const bool trusted = lua_toboolean(state, -1);
  lua_pop(state, 2);
  return trusted;
}

bool script_path_allowed(lua_State* state, const char* path, ScriptFileUse use, std::string& why) {
  std::string data_folder;
  const std::vector<std::string> folders = read_folders(state, data_folder);
  const std::string resolved = resolved_path(path);
  bool allowed = inside(resolved, data_folder) ||
                 (use == ScriptFileUse::kMakeFolder && inside(data_folder, resolved));
  for (const std::string& folder : folders)
    allowed = allowed || (use == ScriptFileUse::kRead && inside(resolved, folder));
  if (!allowed) why = refusal(path, use, folders, data_folder);
  return allowed;
}

std::FILE* open_script_file(lua_State* state, const char* path, const char* mode,
                            std::string& why) {
  why.clear();
  const int flags = open_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const bool writes = (flags & (O_WRONLY | O_RDWR)) != 0;
  if (!script_path_allowed(state, path, writes ? ScriptFileUse::kWrite : ScriptFileUse::kRead,
                           why)) {
    errno = EACCES;
    return nullptr;
  }
  // Without waiting: a FIFO's open waits for its other end.
  const int descriptor = open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (descriptor < 0) return nullptr;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    why = std::string(path) + ": not a regular file (scripts read and write only regular files: "
                              "a device, FIFO or folder may wait or never end)";
    errno = EINVAL;
    return nullptr;
  }
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(descriptor, mode);
  if (!file) close(descriptor);
  return file;
}

bool read_script_file(lua_State* state, const char* path, std::string& text, std::string& error) {
  std::string why;
  std::FILE* file = open_script_file(state, path, "r", why);
  if (!file) {
    error = why.empty() ? std::string("cannot open ") + path + ": " + std::strerror(errno) : why;
    return false;
  }
  char block[1 << 16];
  bool fits = true;
  try {
    for (size_t got; fits && (got = std::fread(block, 1, sizeof block, file)) > 0;) {
      fits = text.size() + got <= kMostScriptFileBytes;
      if (fits) text.append(block, got);
      if (budget_over(state)) break;
    }
  } catch (const std::bad_alloc&) {
    fits = false;
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  count_script_wait(state);
  if (!fits)
    error = std::string(path) + ": larger than the " +
            std::to_string(kMostScriptFileBytes >> 20) + " MB a script file may have";
  else if (failed)
    error = std::string("cannot read ") + path;
  else if (budget_over(state))
    error = std::string(path) + ": reading stopped at the end of the script's time budget";
  return fits && !failed && error.empty();
}

int script_file_read(lua_State* state) { return read_formats(state, open_handle(state, 1), 2); }

int script_file_line_iterator(lua_State* state) {
  auto** handle = static_cast<FILE**>(lua_touserdata(state, lua_upvalueindex(1)));
  if (!handle || !*handle) return luaL_error(state, "file is already closed");
  FILE* file = *handle;
  const bool got = read_line(state, file);
  count_script_wait(state);
  if (std::ferror(file)) return luaL_error(state, "%s", std::strerror(errno));
  if (got) return 1;
  if (lua_toboolean(state, lua_upvalueindex(2))) {
    lua_settop(state, 0);
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_getfenv(state, 1);
    lua_getfield(state, -1, "__close");
    lua_pushvalue(state, 1);
    lua_call(state, 1, 0);
  }
  return 0;
}

int script_file_lines(lua_State* state) {
  open_handle(state, 1);
  push_line_iterator(state, 1, false);
  return 1;
}

int script_io_lines(lua_State* state) {
  if (lua_isnoneornil(state, 1))
    return luaL_error(state, "io.lines: a file name is needed (the host's standard input is not "
                             "offered to scripts)");
  const char* path = luaL_checkstring(state, 1);
  FILE** handle = new_handle(state);
  {
    std::string why;
    *handle = open_script_file(state, path, "r", why);
    if (!*handle) lua_pushstring(state, why.empty() ? std::strerror(errno) : why.c_str());
  }
  if (!*handle) return luaL_error(state, "%s", lua_tostring(state, -1));
  push_line_iterator(state, lua_gettop(state), true);
  return 1;
}

int push_script_file_handle(lua_State* state, const char* path, const char* mode) {
  FILE** handle = new_handle(state);
  {
    std::string why;
    *handle = open_script_file(state, path, mode, why);
    if (!*handle) {
      const int error_number = errno;
      lua_pushnil(state);
      if (why.empty())
        lua_pushfstring(state, "%s: %s", path, std::strerror(error_number));
      else
        lua_pushstring(state, why.c_str());
      lua_pushinteger(state, error_number);
      return 3;
    }
  }
  return 1;
}

void install_script_file_methods(lua_State* state) {
  luaL_getmetatable(state, LUA_FILEHANDLE);
  if (lua_istable(state, -1)) {
    lua_pushcfunction(state, guarded_native<script_file_read>);
    lua_setfield(state, -2, "read");
    lua_pushcfunction(state, guarded_native<script_file_lines>);
    lua_setfield(state, -2, "lines");
  }
  lua_pop(state, 1);
  lua_getglobal(state, LUA_IOLIBNAME);
  if (lua_istable(state, -1)) {
    lua_pushcfunction(state, guarded_native<script_io_lines>);
    lua_setfield(state, -2, "lines");
  }
  lua_pop(state, 1);
}

void check_script_path(lua_State* state, const char* function, const char* path,
                       ScriptFileUse use) {
  bool allowed = false;
  {
    std::string why;
    allowed = script_path_allowed(state, path, use, why);
    struct stat status;
    if (allowed && use == ScriptFileUse::kRead && stat(path, &status) == 0 &&
        !S_ISREG(status.st_mode)) {
      allowed = false;
      why = std::string(path) + ": not a regular file (scripts read only regular files)";
    }
    if (!allowed) {
      push_script_position(state);
      lua_pushfstring(state, "%s: %s", function, why.c_str());
      lua_concat(state, 2);
    }
  }
  if (!allowed) lua_error(state);
}
