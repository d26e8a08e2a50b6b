// The files a state's scripts may reach. An instrument is code someone else wrote: its scripts
// read inside the instrument's own folders (the support folder, the folder its support script
// lies in, the development tree, the data folder) and write only in the data folder. A path is
// judged by what the system opens for it, never by its text: the object opened (links followed
// as the system follows them) and checked where it really is before a byte moves; a name made,
// removed or renamed by the real folder it lies in (a link there is judged where it lies, not by
// its target). The user's trust file is out of reach by every name. Files are opened only when
// regular (no device, FIFO or terminal, which could wait for ever or never end) and read in
// pieces that end at the running budget's deadline.
#pragma once

#include <lua.hpp>

#include "script/runtime/script_input_bounds.h"

#include <limits.h>

#include <cstdio>
#include <string>
#include <vector>

// Where an instrument's scripts write: "Orvane/Kestrelmoor/data" in the user's application data
// folder (what utf8.getuserdatapath answers).
std::string script_data_folder();
// The user's own list of instrument folders whose scripts may also run programs and load
// precompiled chunks: one folder a line in $XDG_CONFIG_HOME/Orvane/Kestrelmoor/trusted-folders
// (~/.config when XDG_CONFIG_HOME is not set). No script operation reaches it.
std::string script_trust_file();
// Makes the data folder, and the parents it lacks, for the user alone (mode 0700): scripts find
// it there from their first line.
void make_script_data_folder();

// Gives the state its folders: the support folder (empty: none), the data folder, and whether
// the user trusts that support folder. Made before any script of the state runs.
void set_script_folders(lua_State* state, const std::string& support_folder);
// One more folder the state's scripts may read (the development tree).
void add_script_read_folder(lua_State* state, const std::string& folder);
// Whether the user's trust file names the state's support folder.
bool script_state_trusted(lua_State* state);

// kReadFont: a font folder or file, read where a read may be and in the system's font folders.
// kReadFile: a regular file read where a read may be, for the natives that hand it on to other
// code by the name the object judged has (a drop target reopens it).
enum class ScriptFileUse { kRead, kReadFont, kReadFile, kWrite, kMakeFolder };

inline constexpr size_t kMostScriptPathBytes = kScriptPathBytesBound.most;
inline constexpr size_t kMostScriptPathComponents = kScriptPathComponentsBound.most;

// The system's own font folders, those fontconfig reads on Linux: /usr/share/fonts,
// /usr/local/share/fonts, ~/.fonts, ~/.local/share/fonts and $XDG_DATA_HOME/fonts (where they
// really are).
std::vector<std::string> system_font_folders();

// The object a script's path names, opened without reading it (O_PATH, links followed as the
// system follows them) and judged by where it is: its descriptor. -1 with errno set when refused
// (why says why) or when the system refused (why empty).
int open_script_object(lua_State* state, const char* path, ScriptFileUse use, std::string& why);
// open_script_object for the natives that hand the object to other code: raises the refusal
// (push_script_refusal) when refused; -1 (errno set) when the system refused.
int open_script_object_or_raise(lua_State* state, const char* function, const char* path,
                                ScriptFileUse use);
// Whether a script of the state may use the object opened as `object` so, judged where it really
// is (for the files a native finds inside a folder the script named).
bool script_object_allowed(lua_State* state, int object, ScriptFileUse use);

// The real folder a script's path ends in, opened, and the path's last component ("." when the
// path names a folder itself): where a name is made, removed or renamed.
struct t_script_place {
  int folder;  // -1: not opened (error_number says why)
  int error_number;
  char name[NAME_MAX + 1];
};
// False, with why, when a script may not use the name so; otherwise true, the place's folder
// opened unless the system refused.
bool open_script_place(lua_State* state, const char* path, ScriptFileUse use,
                       t_script_place& place, std::string& why);
void close_script_place(t_script_place& place);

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
// Leaves "<function>: <why>" on the stack, the caller's place first: the one form of every
// refusal a script is told.
void push_script_refusal(lua_State* state, const char* function, const std::string& why);
// open_script_file for the natives that read or write a file themselves: raises the refusal;
// null (errno set) when the system refused.
std::FILE* open_script_file_or_raise(lua_State* state, const char* function, const char* path,
                                     const char* mode);
// Reads the open file whole and closes it; false, with the reason, beyond most bytes, when a read
// fails or when the budget ends the reading.
bool read_open_script_file(lua_State* state, std::FILE* file, const char* path, size_t most,
                           std::string& text, std::string& error);
