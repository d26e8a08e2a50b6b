// Building and taking down the plug-in's engine, and the search for the support script.
#include "plugin/plugin_engine.h"

#include "platform/files.h"
#include "platform/process.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_state.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/lua_synth_module.h"
#include "script/synth/old_school_synth_wrapper.h"

namespace {

// A support folder named by this setting comes first (`make run`, a tree being worked on).
constexpr const char* kSupportFolderVariable = "KESTREL_SUPPORT";
constexpr const char* kChosenSupportPath = "$(KESTREL_SUPPORT)/support.lua";
constexpr const char* kBesideSupportPath = "$(MODULEPATH)/Kestrelmoor/support.lua";

bool file_exists(const std::string& path) {
  t_file_status status;
  return file_status(path.c_str(), &status) && status.type == kFileTypeRegular;
}

bool holds_support_script(const std::string& folder) {
  return file_exists(folder + "/support.lua") || file_exists(folder + "/support.lbin");
}

// Binds the script converter to the interface with the instrument's parameter table.
void bind_converter(lua_State* state, LuaSynthInterface* synth) {
  run_script_chunk(state, "multiParameterConverter = require 'multi_parameter_converter'", 0,
                   true);
  if (!push_script_function(state, "createConverterForObject", "multiParameterConverter")) {
    lua_pop(state, 1);
    return;
  }
  lua_pushlightuserdata(state, synth);
  lua_pushstring(state, "kestrelmoor_params");
  call_script_quietly(state, 2, 0);
}

}  // namespace

ZubDSPInterface* PluginEngine::dsp() const { return wrapper; }

bool PluginEngine::playable() const { return synth && synth->graphReady(); }

PluginEngine* create_plugin_engine(const char* supportPath) {
  PluginEngine* engine = new PluginEngine;
  engine->synth = new LuaSynthInterface(nullptr);
  register_lua_synth_module_type(*engine->synth);
  engine->state = new_owned_script_state_pooled(engine->synth);
  init_script_state(engine->state, supportPath, kProductDefinesText);
  bind_converter(engine->state, engine->synth);
  run_script_chunk(engine->state, "return require('kestrelmoor_graph').createLuaSynth\n", 1, true);
  engine->synth->specialRequest(special_request::kBindGraphLibrary, engine->state, nullptr);
  lua_pop(engine->state, 1);
  engine->wrapper = new OldSchoolSynthWrapper(engine->synth, engine->state, "Kestrelmoor");
  // Stopped from here on but for the step at each block end (step_script_collector says why).
  run_script_chunk(engine->state,
                   "collectgarbage'restart'; collectgarbage'collect'; collectgarbage'stop';", 0,
                   true);
  return engine;
}

void destroy_plugin_engine(PluginEngine* engine) {
  if (!engine) return;
  delete engine->wrapper;
  delete engine->synth;
  close_script_state(engine->state);
  delete engine;
}

std::string plugin_support_path() {
  std::string chosen;
  if (environment_variable(kSupportFolderVariable, chosen) && holds_support_script(chosen))
    return kChosenSupportPath;
  const std::string library = module_file_name(reinterpret_cast<const void*>(&plugin_support_path));
  const size_t slash = library.find_last_of('/');
  if (slash != std::string::npos && holds_support_script(library.substr(0, slash) + "/Kestrelmoor"))
    return kBesideSupportPath;
  return kSupportScriptPath;
}
