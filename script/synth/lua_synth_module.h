// The sub-synth type "LuaSynthModule": an engine made from a script, a script synth interface on
// the parent's type repository wrapped in an old-school wrapper. Its creation text is a chunk
// that returns the converter's parameter description and the graph-creation function.
#pragma once

#include "script/synth/zub_dsp_interface.h"

inline constexpr const char* kLuaSynthModuleType = "LuaSynthModule";

// Without a state the engine gets a started state of its own, closed by the destroyer.
ZubDSPInterface* create_lua_synth_module(const char* creationText, lua_State* state,
                                         CTypeRepository* repository);
// Takes only engines create_lua_synth_module made (or null).
void destroy_lua_synth_module(ZubDSPInterface* engine);
// Request 1000 with this type, so that the engine's graphs may nest script sub-synths.
void register_lua_synth_module_type(ZubDSPInterface& engine);
