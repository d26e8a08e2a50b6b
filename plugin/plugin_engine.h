// The engine of a plug-in instance: a script-built synth with its own script state, the nested
// sub-synth type, the parameter converter and the graph script bound, behind the old-school
// wrapper; and where an instance finds the instrument's support script.
#pragma once

#include <lua.hpp>

#include <string>
#include <vector>

#include "script/runtime/script_failures.h"

class LuaSynthInterface;
class OldSchoolSynthWrapper;
class ZubDSPInterface;

struct PluginEngine {
  LuaSynthInterface* synth = nullptr;
  lua_State* state = nullptr;
  OldSchoolSynthWrapper* wrapper = nullptr;

  // What failed while its scripts started and built the graph.
  ScriptFailures failures;
  // What the graph script and the parameter table asked for that was answered quietly (ports,
  // modules and parameters that are not there, creation texts unlike their types): the
  // instrument plays, the author is told. "file:line: ..." texts.
  std::vector<std::string> warnings;

  ZubDSPInterface* dsp() const;
  // Whether the graph script built a graph that runs.
  bool playable() const;
};

// Prepared at 44100 Hz, its scripts within the start-up budget. Its script state is pooled
// (new_owned_script_state_pooled): its collector stays stopped but for the bounded step the
// wrapper takes at each block end (script_pool.h).
PluginEngine* create_plugin_engine(const char* supportPath);
// The wrapper, then the synth interface, then the script state.
void destroy_plugin_engine(PluginEngine* engine);

// Where an instance finds its support script: the path its script states start from, and the
// folders it looked in, as paths of this system (the one it took, or all it tried).
struct PluginSupport {
  std::string path;
  std::vector<std::string> folders;
  bool found = false;
};

// The support script of the folder named by KESTREL_SUPPORT, else of the folder "Kestrelmoor"
// beside the library or program that holds this code, else the installed one.
PluginSupport find_plugin_support();
std::string plugin_support_path();
// One line for the user: the support folder taken, or the folders looked in without one.
std::string support_folder_line(const PluginSupport& support);
