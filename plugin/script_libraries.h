// The controller script's libraries: synth (parameters, atomic slots, injected MIDI, MIDI learn,
// special requests, the safe context), host (display refresh through the plug-in object) and the
// editor's controller (host-visible parameters and the editor end of the message channel).
#pragma once

#include <lua.hpp>

#include <cstdint>

class PluginHostReports;
class ScriptFailures;
class ZubGUICommunicationInterface;
class ZubParameterControllerInterface;

// The state's owner record must be its SynthControllerHost. Sets synth.parameterCount.
void register_synth_library(lua_State* state, uint64_t parameterCount);
// Stores the plug-in object under "HostInstance" and registers host.
void register_host_library(lua_State* state, PluginHostReports* plugin);
// In the editor's state, under the editor lock: stores the wiring, registers controller and
// calls callbacks.initParameters, whose error goes to failures when given.
void register_controller_library(lua_State* state, ZubParameterControllerInterface* controller,
                                 ZubGUICommunicationInterface* editorEnd,
                                 ScriptFailures* failures = nullptr);
// From here on every controller function is a no-op: the wiring may be freed.
void unregister_controller_library(lua_State* state);
