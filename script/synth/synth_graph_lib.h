// The script library synthGraphLib through which a graph script builds and configures its synth:
// the library table (each function bound to its interface) and the plain global synthGraph.
#pragma once

#include <lua.hpp>

class LuaSynthInterface;

// The registry tables of the script-run modules, by instance name; made by the first build in a
// state and shared by every graph built there.
inline constexpr const char* kModuleProcessTable = "LUA_SYNTH_MODULE_PROCESS";
inline constexpr const char* kModuleSetTable = "LUA_SYNTH_MODULE_SET";
inline constexpr const char* kModuleGetTable = "LUA_SYNTH_MODULE_GET";
inline constexpr const char* kModuleInputsTable = "LUA_SYNTH_MODULE_INPUTS";
inline constexpr const char* kModuleOutputsTable = "LUA_SYNTH_MODULE_OUTPUTS";
inline constexpr const char* kScriptModuleTables[] = {kModuleProcessTable, kModuleSetTable,
                                                       kModuleGetTable, kModuleInputsTable,
                                                       kModuleOutputsTable};

// The most bytes a `data_buffer` capability hands a module (a Standard MIDI File of a long
// piece is a few hundred kilobytes): the module keeps what it makes of them, several times
// their size, for the graph's life.
inline constexpr int kMaxDataBufferBytes = 1 << 20;

// Pushes a table of every library function, each with the interface as its one upvalue (null
// makes functions that find no synth). May raise a script error: call it in protected mode.
void push_synth_graph_lib(lua_State* state, LuaSynthInterface* owner);
