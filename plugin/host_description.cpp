// The host description of the plug-in's script states.
#include "plugin/host_description.h"

#include "platform/vst2/plugin_base.h"
#include "platform/vst2/vst2_abi.h"
#include "script/runtime/bootstrap.h"

#include <cstdio>

// Asks the host for its product name and keeps the answer in a description that the other
// functions turn into what scripts receive: a global set through the API, or a line of start-up
// text for the editor. A host that gives no name leaves hasHostName false, and both forms then
// leave plugInHostName out.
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

namespace {

// Every byte as a decimal escape: the literal means exactly the bytes, whatever they are.
std::string escaped_literal(const std::string& bytes) {
  std::string literal = "\"";
  for (unsigned char byte : bytes) {
    char escape[5];
    // Three digits for each byte, so the text A" becomes \065\034; with the backslash and the
    // closing zero that fills the five characters. The unsigned byte keeps values above 127 from
    // turning negative.
    std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(byte));
    literal += escape;
  }
  return literal + "\"";
}

}  // namespace

std::string editor_environment_text(const HostDescription& description) {
  std::string text = host_environment_text(description);
  if (description.hasHostName)
    text += "plugInHostName=" + escaped_literal(description.hostName) + "\n";
  return text;
}

void define_host_globals(lua_State* state, const HostDescription& description) {
  if (!state || !description.hasHostName) return;
  lua_pushlstring(state, description.hostName.data(), description.hostName.size());
  lua_setfield(state, LUA_GLOBALSINDEX, "plugInHostName");
}
