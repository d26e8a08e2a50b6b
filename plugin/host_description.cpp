// The host description of the plug-in's script states.
#include "plugin/host_description.h"

#include "platform/vst2/plugin_base.h"
#include "platform/vst2/vst2_abi.h"
#include "script/runtime/bootstrap.h"

HostDescription build_host_description(VstPluginBase& plugin) {
  HostDescription description;
  char product[kVstProductTextLength + 1] = {};
  if (plugin.getHostProductString(product, sizeof product)) {
    description.hasHostName = true;
    description.hostName = product;
  }
  description.defines = "plugInFormat='VST2'\n";
  return description;
}

std::string host_environment_text(const HostDescription& description) {
  return std::string(kProductDefinesText) + "\n" + description.defines;
}

void define_host_globals(lua_State* state, const HostDescription& description) {
  if (!state || !description.hasHostName) return;
  lua_pushlstring(state, description.hostName.data(), description.hostName.size());
  lua_setfield(state, LUA_GLOBALSINDEX, "plugInHostName");
}
