// The controller script's libraries: synth (parameters, atomic slots, injected MIDI, MIDI learn,
// special requests, the safe context) and host (display refresh through the plug-in object).
#pragma once

#include <lua.hpp>

#include <cstdint>

class PluginHostReports;

// The state's owner record must be its SynthControllerHost. Sets synth.parameterCount.
void register_synth_library(lua_State* state, uint64_t parameterCount);
// Stores the plug-in object under "HostInstance" and registers host.
void register_host_library(lua_State* state, PluginHostReports* plugin);
