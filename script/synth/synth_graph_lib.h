// The script library synthGraphLib through which a graph script builds and configures its synth:
// the library table (each function bound to its interface) and the plain global synthGraph.
#pragma once

#include <lua.hpp>

#include "modular/module_creator.h"

class LuaSynthInterface;

// The registry tables a graph build starts afresh, for the script-run modules.
inline constexpr const char* kScriptModuleTables[] = {
    "LUA_SYNTH_MODULE_PROCESS", "LUA_SYNTH_MODULE_SET", "LUA_SYNTH_MODULE_GET",
    "LUA_SYNTH_MODULE_INPUTS", "LUA_SYNTH_MODULE_OUTPUTS"};

// Pushes a table of every library function, each with the interface as its one upvalue (null
// makes functions that find no synth). May raise a script error: call it in protected mode.
void push_synth_graph_lib(lua_State* state, LuaSynthInterface* owner);

// The creator of the sub-synth module type (`zub_dsp_interface_module`) that addSubSynth adds;
// null until the layer that builds that module sets it, and addSubSynth fails meanwhile.
void set_sub_synth_module_creator(ModuleCreator creator);
ModuleCreator sub_synth_module_creator();
