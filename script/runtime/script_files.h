// The files a state's scripts may reach. An instrument is code someone else wrote: its scripts
// read inside the instrument's own folders (the support folder, the folder its support script
// lies in, the development tree, the data folder) and write only in the data folder. Files are
// opened only when regular (no device, FIFO or terminal, which could wait for ever or never end)
// and read in pieces that end at the running budget's deadline.
#pragma once

#include <lua.hpp>

#include <cstdio>
#include <string>

// Where an instrument's scripts write: "Orvane/Kestrelmoor/data" in the user's application data
// folder (what utf8.getuserdatapath answers).
std::string script_data_folder();
// The user's own list of instrument folders whose scripts may also run programs and load
// precompiled chunks: one folder a line in $XDG_CONFIG_HOME/Orvane/Kestrelmoor/trusted-folders
// (~/.config when XDG_CONFIG_HOME is not set). Outside every folder a script may write.
std::string script_trust_file();

// Gives the state its folders: the support folder (empty: none), the data folder, and whether
// the user trusts that support folder. Made before any script of the state runs.
void set_script_folders(lua_State* state, const std::string& support_folder);
// One more folder the state's scripts may read (the development tree).
void add_script_read_folder(lua_State* state, const std::string& folder);
// Whether the user's trust file names the state's support folder.
bool script_state_trusted(lua_State* state);

enum class ScriptFileUse { kRead, kWrite, kMakeFolder };
// Whether a script of the state may use the path so; otherwise why not, in a text the script's
// error shows. The path is resolved first (., .. and links), as the system would.
bool script_path_allowed(lua_State* state, const char* path, ScriptFileUse use, std::string& why);

// Opens a file for a script: allowed, regular, opened without waiting. Null with errno set, and
// why (a refusal's reason, or empty when the system refused).
std::FILE* open_script_file(lua_State* state, const char* path, const char* mode,
                            std::string& why);

// The file's text whole, for the chunk loaders; a file beyond kMostScriptFileBytes, one not
// allowed or not readable, and a read the budget ends are errors: false with the message.
inline constexpr size_t kMostScriptFileBytes = 16u << 20;
bool read_script_file(lua_State* state, const char* path, std::string& text, std::string& error);

// The file methods read and lines, and io.lines, in pieces that end at the budget's deadline.
int script_file_read(lua_State* state);
int script_file_lines(lua_State* state);
int script_io_lines(lua_State* state);
// The function file:lines and io.lines answer.
int script_file_line_iterator(lua_State* state);
// io.open and utf8.open: a handle, or the fail triple whose message says why.
int push_script_file_handle(lua_State* state, const char* path, const char* mode);
// Puts read and lines above in the file handles' methods and io.lines; run after the io library
// opens.
void install_script_file_methods(lua_State* state);
// Raises, as "<function>: <why>", unless a script of the state may use the path so (a read also
// needs a regular file): for the natives that hand a path to other code.
void check_script_path(lua_State* state, const char* function, const char* path,
                       ScriptFileUse use);
