// The files a state's scripts may reach (script_files.h says which), and the reading of them
// in pieces that end at the running budget's deadline.
#include "script/runtime/script_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

bool reads(ScriptFileUse use) {
  return use == ScriptFileUse::kRead || use == ScriptFileUse::kReadFont ||
         use == ScriptFileUse::kReadFile;
}

// A reason the script's error shows, with the folders it may use.
std::string refusal(const char* path, ScriptFileUse use, const std::vector<std::string>& folders,
                    const std::string& data_folder) {
  std::string why = std::string(path);
  if (!reads(use))
    return why + ": outside the data folder (scripts write only in the data folder " + data_folder +
           ")";
  why += ": outside the instrument's folders (scripts read only in ";
  for (const std::string& folder : folders) why += folder + ", ";
  why += "the data folder " + data_folder;
  if (use == ScriptFileUse::kReadFont) {
    why += "; fonts also in the system's font folders";
    const char* separator = " ";
    for (const std::string& folder : system_font_folders()) {
      why += separator + folder;
      separator = ", ";
    }
  }
  return why + ")";
}

std::string trust_refusal(const char* path) {
  return std::string(path) + ": the user's list of trusted folders (no script reaches it)";
}

// Whether a script of the state may use what really lies at the location so.
bool location_allowed(lua_State* state, const char* path, const std::string& location,
                      ScriptFileUse use, std::string& why) {
  std::string data_folder;
  const std::vector<std::string> folders = read_folders(state, data_folder);
  bool allowed = !location.empty() && (inside(location, data_folder) ||
                                       (use == ScriptFileUse::kMakeFolder &&
                                        inside(data_folder, location)));
  for (const std::string& folder : folders)
    allowed = allowed || (reads(use) && inside(location, folder));
  if (use == ScriptFileUse::kReadFont)
    for (const std::string& folder : system_font_folders())
      allowed = allowed || inside(location, folder);
  if (!allowed) why = refusal(path, use, folders, data_folder);
  return allowed;
}

// --- the trust file, known by its identity ---

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_trust_file(const struct stat& object) {
  struct stat trust;
  return stat(script_trust_file().c_str(), &trust) == 0 && same_object(object, trust);
}

// Whether the name in the open folder is the trust file, or where it would be made.
bool names_trust_file(int folder, const char* name) {
  const std::string trust = script_trust_file();
  const size_t slash = trust.find_last_of('/');
  struct stat object, trust_folder, here;
  if (fstatat(folder, name, &object, AT_SYMLINK_NOFOLLOW) == 0 && is_trust_file(object))
    return true;
  return trust.compare(slash + 1, std::string::npos, name) == 0 &&
         stat(trust.substr(0, slash).c_str(), &trust_folder) == 0 && fstat(folder, &here) == 0 &&
         same_object(trust_folder, here);
}

// --- what the system opens for a path ---

// The work of opening one component of a path, in instructions (a system call's worth).
constexpr size_t kPathComponentWork = 100;

bool budget_over(lua_State* state) { return script_budget_left(state) <= 0; }

// Opens the descriptor's own object again, with flags: the object checked, whatever its names
// have become since.
int reopen(int descriptor, int flags) {
  return open(descriptor_name(descriptor).c_str(), flags | O_CLOEXEC | O_NOCTTY);
}

// Where a path that does not open would lead: the real path of its longest leading part that
// opens, and the rest as text. Only the answer to a failed open depends on it. Walked a component
// at a time from the one before, as the system walks it: the work stays linear in its length.
std::string unreached_location(const std::string& path) {
  int reached = open(!path.empty() && path[0] == '/' ? "/" : ".", O_PATH | O_CLOEXEC);
  size_t at = 0;
  while (reached >= 0) {
    at = path.find_first_not_of('/', at);
    if (at == std::string::npos) {
      at = path.size();
      break;
    }
    const size_t end = std::min(path.find('/', at), path.size());
    const int next = openat(reached, path.substr(at, end - at).c_str(), O_PATH | O_CLOEXEC);
    if (next < 0) break;
    close(reached);
    reached = next;
    at = end;
  }
  if (reached < 0) return {};
  const std::string real = descriptor_path(reached);
  close(reached);
  return real.empty() ? real : lexical_path(real + "/" + path.substr(at));
}

// A path beyond the bounds is refused before any of it is opened; one within them is counted as
// the work of walking each of its components.
bool within_path_bounds(lua_State* state, const char* path, std::string& why) {
  const size_t length = strnlen(path, kMostScriptPathBytes + 1);
  size_t components = 0;
  for (size_t at = 0; at < length; ++at)
    components += path[at] != '/' && (at == 0 || path[at - 1] == '/');
  if (length <= kMostScriptPathBytes && components <= kMostScriptPathComponents) {
    // A component at a time: a look of the budget counts what came since the last.
    for (size_t counted = 0; counted <= components; ++counted)
      count_native_work(state, kPathComponentWork);
    return true;
  }
  constexpr size_t kShown = 64;
  why = std::string(path, std::min(length, kShown)) + (length > kShown ? "...: " : ": ") +
        "too long (a script's path has at most " + std::to_string(kMostScriptPathBytes) +
        " bytes and " + std::to_string(kMostScriptPathComponents) + " components)";
  errno = ENAMETOOLONG;
  return false;
}

// Why the system's failure to open the path is a refusal, when it is one.
void judge_unreached(lua_State* state, const char* path, ScriptFileUse use, std::string& why) {
  const int error_number = errno;
  location_allowed(state, path, unreached_location(path), use, why);
  errno = why.empty() ? error_number : EACCES;
}

// The path's folder and last component, as text: a path that ends in "." or ".." names the
// folder it leads to.
void split_path(const std::string& path, std::string& folder, std::string& name) {
  std::string whole = path.empty() ? "." : path;
  while (whole.size() > 1 && whole.back() == '/') whole.pop_back();
  const size_t slash = whole.find_last_of('/');
  name = slash == std::string::npos ? whole : whole.substr(slash + 1);
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : whole.substr(0, slash));
  if (name == "." || name == ".." || whole == "/") {
    folder = whole;
    name = ".";
  }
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

void make_script_data_folder() {
  if (!make_private_folders(script_data_folder()))
    std::fprintf(stderr, "Kestrelmoor: the data folder %s could not be made: %s\n",
                 script_data_folder().c_str(), std::strerror(errno));
}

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

std::vector<std::string> system_font_folders() {
  std::vector<std::string> folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    folders.push_back(std::string(home) + "/.fonts");
    folders.push_back(std::string(home) + "/.local/share/fonts");
  }
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
    folders.push_back(std::string(data) + "/fonts");
  for (std::string& folder : folders) folder = resolved_path(folder);
  return folders;
}

namespace {

// Why a script of the state may not use the opened object so; empty when it may.
void judge_object(lua_State* state, const char* path, int object, ScriptFileUse use,
                  std::string& why) {
  struct stat status;
  if (!location_allowed(state, path, descriptor_path(object), use, why)) return;
  if (fstat(object, &status) != 0) return;
  if (is_trust_file(status)) why = trust_refusal(path);
  else if (use == ScriptFileUse::kReadFile && !S_ISREG(status.st_mode))
    why = std::string(path) + ": not a regular file (scripts read only regular files)";
}

}  // namespace

bool script_object_allowed(lua_State* state, int object, ScriptFileUse use) {
  std::string why;
  judge_object(state, "", object, use, why);
  return why.empty();
}

int open_script_object(lua_State* state, const char* path, ScriptFileUse use, std::string& why) {
  why.clear();
  if (!within_path_bounds(state, path, why)) return -1;
  const int object = open(path, O_PATH | O_CLOEXEC);
  if (object < 0) {
    judge_unreached(state, path, use, why);
    return -1;
  }
  judge_object(state, path, object, use, why);
  if (why.empty()) return object;
  close(object);
  errno = EACCES;
  return -1;
}

bool open_script_place(lua_State* state, const char* path, ScriptFileUse use,
                       t_script_place& place, std::string& why) {
  why.clear();
  place.folder = -1;
  place.error_number = 0;
  place.name[0] = 0;
  if (!within_path_bounds(state, path, why)) return false;
  std::string folder, name;
  split_path(path, folder, name);
  if (name.size() > NAME_MAX) {
    place.error_number = ENAMETOOLONG;
    return true;
  }
  std::memcpy(place.name, name.c_str(), name.size() + 1);
  const int opened = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) {
    place.error_number = errno;
    judge_unreached(state, path, use, why);
    return why.empty();
  }
  const std::string real = descriptor_path(opened);
  const std::string location = name == "." ? real : (real == "/" ? "" : real) + "/" + name;
  bool allowed = location_allowed(state, path, location, use, why);
  // A folder that holds the trust file moved would take it along.
  if (allowed && (names_trust_file(opened, place.name) ||
                  (use == ScriptFileUse::kWrite &&
                   inside(resolved_path(script_trust_file()), location)))) {
    why = trust_refusal(path);
    allowed = false;
  }
  if (allowed) place.folder = opened;
  else close(opened);
  return allowed;
}

void close_script_place(t_script_place& place) {
  if (place.folder >= 0) close(place.folder);
  place.folder = -1;
}

namespace {

// Why a script may not write through the regular file: a file of several names may be anyone's
// file elsewhere under its other names (a sync tool's or a backup's hard link), and one the user
// does not own is not the instrument's to change. Empty when it may.
std::string write_refusal(const struct stat& status, const char* path) {
  if (status.st_nlink > 1)
    return std::string(path) + ": a file of " + std::to_string(status.st_nlink) +
           " names (scripts write only a file whose one name is theirs: another name may be a "
           "file of the user's elsewhere)";
  if (status.st_uid != geteuid())
    return std::string(path) + ": not the user's own file (scripts write only the user's files)";
  return {};
}

// A regular file's own descriptor with the flags; -1 (errno, why) otherwise. Takes the object.
int regular_file(int object, int flags, const char* path, std::string& why) {
  struct stat status;
  const bool regular = fstat(object, &status) == 0 && S_ISREG(status.st_mode);
  if (regular && (flags & (O_WRONLY | O_RDWR)) != 0) why = write_refusal(status, path);
  // Without waiting: a FIFO's open waits for its other end.
  const int descriptor = regular && why.empty() ? reopen(object, flags | O_NONBLOCK) : -1;
  const int error_number = errno;
  close(object);
  if (!regular) {
    why = std::string(path) + ": not a regular file (scripts read and write only regular files: "
                              "a device, FIFO or folder may wait or never end)";
    errno = EINVAL;
  } else {
    errno = why.empty() ? error_number : EACCES;
  }
  return descriptor;
}

// A new file at the path: made there and only there (never through a link), in the folder
// judged. -1 with errno (EEXIST: something has that name now) and why.
int new_file(lua_State* state, const char* path, int flags, std::string& why) {
  t_script_place place;
  if (!open_script_place(state, path, ScriptFileUse::kWrite, place, why)) {
    errno = EACCES;
    return -1;
  }
  if (place.folder < 0) {
    errno = place.error_number;
    return -1;
  }
  const int descriptor =
      openat(place.folder, place.name,
             flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  const int error_number = errno;
  struct stat status;
  // A link to nothing: the name leads elsewhere, judged as outside.
  const bool link = descriptor < 0 && error_number == EEXIST &&
                    fstatat(place.folder, place.name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(status.st_mode);
  close_script_place(place);
  if (link) {
    std::string data_folder;
    why = refusal(path, ScriptFileUse::kWrite, read_folders(state, data_folder), data_folder);
    errno = EACCES;
    return -1;
  }
  errno = error_number;
  return descriptor;
}

// The descriptor of the file the path names, opened for a script: an existing file judged where
// it is, a new one made in the folder judged. Names that change meanwhile are looked at again.
int script_file_descriptor(lua_State* state, const char* path, int flags, std::string& why) {
  const ScriptFileUse use =
      (flags & (O_WRONLY | O_RDWR)) != 0 ? ScriptFileUse::kWrite : ScriptFileUse::kRead;
  constexpr int kLooks = 4;
  for (int look = 0; look < kLooks; ++look) {
    const int object = open_script_object(state, path, use, why);
    if (object >= 0) return regular_file(object, flags & ~O_CREAT, path, why);
    if (!why.empty() || errno != ENOENT || !(flags & O_CREAT)) return -1;
    const int made = new_file(state, path, flags, why);
    if (made >= 0 || !why.empty() || errno != EEXIST) return made;
  }
  return -1;
}

}  // namespace

std::FILE* open_script_file(lua_State* state, const char* path, const char* mode,
                            std::string& why) {
  why.clear();
  const int flags = open_flags(mode);
  if (flags < 0) {
    errno = EINVAL;
    return nullptr;
  }
  const int descriptor = script_file_descriptor(state, path, flags, why);
  if (descriptor < 0) return nullptr;
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fdopen(descriptor, mode);
  if (!file) close(descriptor);
  return file;
}

bool read_open_script_file(lua_State* state, std::FILE* file, const char* path, size_t most,
                           std::string& text, std::string& error) {
  char block[1 << 16];
  bool fits = true;
  try {
    for (size_t got; fits && (got = std::fread(block, 1, sizeof block, file)) > 0;) {
      fits = text.size() + got <= most;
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
    error = std::string(path) + ": larger than the " + std::to_string(most >> 20) +
            " MB a script file may have";
  else if (failed)
    error = std::string("cannot read ") + path;
  else if (budget_over(state))
    error = std::string(path) + ": reading stopped at the end of the script's time budget";
  return fits && !failed && error.empty();
}

bool read_script_file(lua_State* state, const char* path, std::string& text, std::string& error) {
  std::string why;
  std::FILE* file = open_script_file(state, path, "r", why);
  if (!file) {
    error = why.empty() ? std::string("cannot open ") + path + ": " + std::strerror(errno) : why;
    return false;
  }
  return read_open_script_file(state, file, path, kMostScriptFileBytes, text, error);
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

void push_script_refusal(lua_State* state, const char* function, const std::string& why) {
  push_script_position(state);
  lua_pushfstring(state, "%s: %s", function, why.c_str());
  lua_concat(state, 2);
}

namespace {

// What `open` answers for the path (the refusal's reason in why): a refusal is raised once the
// reason's text is gone; the system's failure is answered with errno set.
template <typename Opened, typename Open>
Opened opened_or_raise(lua_State* state, const char* function, Open&& open) {
  Opened opened{};
  int error_number = 0;
  bool refused = false;
  {
    std::string why;
    opened = open(why);
    error_number = errno;
    refused = !why.empty();
    if (refused) push_script_refusal(state, function, why);
  }
  if (refused) lua_error(state);
  errno = error_number;
  return opened;
}

}  // namespace

int open_script_object_or_raise(lua_State* state, const char* function, const char* path,
                                ScriptFileUse use) {
  return opened_or_raise<int>(state, function, [&](std::string& why) {
    return open_script_object(state, path, use, why);
  });
}

std::FILE* open_script_file_or_raise(lua_State* state, const char* function, const char* path,
                                     const char* mode) {
  return opened_or_raise<std::FILE*>(state, function, [&](std::string& why) {
    return open_script_file(state, path, mode, why);
  });
}
