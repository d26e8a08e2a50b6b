// What the script states learn of their host: the host's product name, set as the global
// plugInHostName through the script API (never pasted into a chunk, so no name can break a
// start-up), and the plug-in format's defines.
#pragma once

#include <lua.hpp>

#include <string>

class VstPluginBase;

struct HostDescription {
  bool hasHostName = false;
  std::string hostName;
  // Lines of script appended to the product defines: "plugInFormat='VST2'".
  std::string defines;
};

HostDescription build_host_description(VstPluginBase& plugin);
// The defines text every parameter and controller state starts with.
std::string host_environment_text(const HostDescription& description);
// The editor's defines text, which it hands to its dialogs too: the same, and plugInHostName as a
// literal of escaped bytes when the host gave a name, so that no name can change the chunk.
std::string editor_environment_text(const HostDescription& description);
// Before the state's start-up runs its defines: plugInHostName when the host gave a name.
void define_host_globals(lua_State* state, const HostDescription& description);
