// Start-up of every script state: libraries, print, the product defines, the stand-alone flag,
// then the installed support script with zub_env_setup, or a development tree of scripts.
#pragma once

#include <lua.hpp>

#include <cstdint>
#include <string>

class ScriptFailures;

// The program-files folder the support script lies under: the 32-bit build's own, or the 32-bit
// programs' folder seen from a 64-bit build.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define KESTREL_PROGRAM_FILES_VARIABLE "PROGRAMFILES"
#else
#define KESTREL_PROGRAM_FILES_VARIABLE "PROGRAMFILES(X86)"
#endif
inline constexpr const char* kProgramFilesVariable = KESTREL_PROGRAM_FILES_VARIABLE;
// The support script every deliverable runs; $(NAME) parts expand through utf8.getenv.
inline constexpr const char* kSupportScriptPath =
    "$(" KESTREL_PROGRAM_FILES_VARIABLE ")\\Orvane\\Kestrelmoor\\support.lua";
// The start of every state's defines text.
inline constexpr const char* kProductDefinesText =
    "PRODUCT_DIRECTORY=[[kestrelmoor]] STANDARD_VERSION=true ";

// Opens the standard libraries with libzub as their ninth entry, in protected mode, withholds
// finalisers from the scripts (script_finalisers.h) and seals the state from the capability
// table (script_capabilities.h). The start-up first gives the state its folders
// (script_files.h): the support path's folder is the instrument's.
void open_script_libraries(lua_State* state);
// Null support path or defines text skips that step. Never raises and leaves the stack as it was.
// When the support script cannot be run (and no development tree stands in), its error goes to
// failures when given.
void bootstrap_script_state(lua_State* state, const char* support_path, const char* defines,
                            ScriptFailures* failures = nullptr);
void init_script_state(lua_State* state, const char* support_path, const char* defines,
                       ScriptFailures* failures = nullptr);
// The folder of the support script the path names, as a path of this system ($(NAME) parts
// expanded as the start-up expands them).
std::string support_script_folder(const char* support_path);
// True only when the development tree under the development root exists and is now on the
// module search path.
bool try_development_tree(lua_State* state);

// Process-wide: set once a plug-in finds itself inside the stand-alone application; never
// cleared. Every later start-up defines ZUB_IS_STANDALONE from it.
void set_standalone_flag();
bool standalone_flag();

// The development root fixed at build time; null or empty switches the tree off.
void set_development_root(const char* root);
