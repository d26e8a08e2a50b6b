// Building and taking down the plug-in's engine, and the search for the support script.
#include "plugin/plugin_engine.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_collector.h"
#include "script/runtime/script_state.h"
#include "script/synth/lua_synth.h"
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
void bind_converter(lua_State* state, LuaSynthInterface* synth, ScriptFailures& failures) {
  run_script_chunk_noting(state, "multiParameterConverter = require 'multi_parameter_converter'",
                          failures);
  if (!push_script_function(state, "createConverterForObject", "multiParameterConverter")) {
    lua_pop(state, 1);
    return;
  }
  lua_pushlightuserdata(state, synth);
  lua_pushstring(state, "kestrelmoor_params");
  if (lua_pcall(state, 2, 0, 0) != 0) {
    failures.addFromStack(state, -1);
    lua_pop(state, 1);
  }
}

// Binds the graph script's creation function; a script that cannot be loaded binds none.
void bind_graph(PluginEngine& engine) {
  if (!run_script_chunk(engine.state, "return require('kestrelmoor_graph').createLuaSynth\n", 1,
                        true))
    engine.failures.addFromStack(engine.state, -1);
  engine.synth->specialRequest(special_request::kBindGraphLibrary, engine.state, nullptr);
  lua_pop(engine.state, 1);
}

// The converter's texts of parameter targets that reach no module parameter, one a line.
constexpr const char* kConverterProblems =
    "local c = multiParameterConverter\n"
    "if type(c) ~= 'table' or type(c.problems) ~= 'table' then return '' end\n"
    "return table.concat(c.problems, '\\n')\n";

void add_lines(std::vector<std::string>& lines, const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A target naming a module the graph left out follows from the warning that told it.
bool follows_from_left_out(const LuaSynth& built, const std::string& line) {
  constexpr const char* kNoModule = ": there is no module named ";
  const size_t at = line.rfind(kNoModule);
  return at != std::string::npos &&
         built.leftOut(line.substr(at + std::strlen(kNoModule)).c_str());
}

// Without a graph every target reaches nothing: the converter's texts would only follow from
// the graph's own error.
void add_warnings(PluginEngine& engine) {
  const LuaSynth* built = engine.synth->synth();
  if (built) engine.warnings = built->buildWarnings();
  if (!built || !engine.playable()) return;
  std::vector<std::string> lines;
  if (run_script_chunk(engine.state, kConverterProblems, 1, true) &&
      lua_type(engine.state, -1) == LUA_TSTRING)
    add_lines(lines, lua_tostring(engine.state, -1));
  lua_pop(engine.state, 1);
  for (const std::string& line : lines)
    if (!follows_from_left_out(*built, line)) engine.warnings.push_back(line);
}

std::string setting_or_empty(const char* variable) {
  std::string value;
  return environment_variable(variable, value) ? value : std::string();
}

}  // namespace

ZubDSPInterface* PluginEngine::dsp() const { return wrapper; }

bool PluginEngine::playable() const { return synth && synth->graphReady(); }

PluginEngine* create_plugin_engine(const char* supportPath) {
  PluginEngine* engine = new PluginEngine;
  engine->synth = new LuaSynthInterface(nullptr);
  register_lua_synth_module_type(*engine->synth);
  engine->state = new_owned_script_state_pooled(engine->synth);
  {
    // Ends before the first block: the audio thread's scripts run without the budget's check.
    const ScriptTimeBudget budget(engine->state);
    init_script_state(engine->state, supportPath, kProductDefinesText, &engine->failures);
    bind_converter(engine->state, engine->synth, engine->failures);
    bind_graph(*engine);
    engine->wrapper = new OldSchoolSynthWrapper(engine->synth, engine->state, "Kestrelmoor");
    add_warnings(*engine);
  }
  if (const LuaSynth* built = engine->synth->synth(); built && !built->buildError().empty())
    engine->failures.add(built->buildError());
  // Stopped from here on but for the step at each block end (step_script_collector says why).
  collect_started_state(engine->state, false, true);
  return engine;
}

void destroy_plugin_engine(PluginEngine* engine) {
  if (!engine) return;
  delete engine->wrapper;
  delete engine->synth;
  close_script_state(engine->state);
  delete engine;
}

PluginSupport find_plugin_support() {
  PluginSupport support;
  const std::string chosen = setting_or_empty(kSupportFolderVariable);
  const std::string library = module_file_name(reinterpret_cast<const void*>(&find_plugin_support));
  const size_t slash = library.find_last_of('/');
  const struct {
    std::string folder;
    const char* path;
  } candidates[] = {
      {chosen, kChosenSupportPath},
      {slash == std::string::npos ? std::string() : library.substr(0, slash) + "/Kestrelmoor",
       kBesideSupportPath},
  };
  for (const auto& candidate : candidates) {
    if (candidate.folder.empty()) continue;
    if (holds_support_script(candidate.folder)) {
      support.path = candidate.path;
      support.folders = {candidate.folder};
      support.found = true;
      return support;
    }
    support.folders.push_back(candidate.folder);
  }
  support.path = kSupportScriptPath;
  const std::string installed = support_script_folder(kSupportScriptPath);
  support.found = holds_support_script(installed);
  if (support.found) support.folders.clear();
  support.folders.push_back(installed);
  return support;
}

std::string plugin_support_path() { return find_plugin_support().path; }

std::string support_folder_line(const PluginSupport& support) {
  if (support.found) return "Kestrelmoor: support folder " + support.folders.front() + "\n";
  std::string line = "Kestrelmoor: no support script (support.lua) in the folders looked in:";
  for (const std::string& folder : support.folders) line += " " + folder;
  return line + "\n";
}
