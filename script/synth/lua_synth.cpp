// Graph building by script: the registry tables of the script-run modules, then the creation
// function bound to the interface, called with its library table, all in protected mode.
#include "script/synth/lua_synth.h"

#include <functional>
#include <string_view>

#include "modular/module_tree.h"
#include "script/runtime/script_failures.h"
#include "script/synth/graph/engine_queue.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/synth_graph_lib.h"

namespace {

struct t_build_call {
  void* key;
  bool scriptFailed;
  std::string* error;
};

// Runs under lua_cpcall: an error here ends the call, not the native caller.
int run_creation_function(lua_State* state) {
  auto* call = static_cast<t_build_call*>(lua_touserdata(state, 1));
  // The tables are kept, not renewed: a sub-synth builds its graph in its parent's state, during
  // the parent's build or later at a new rate, and must not take the parent's script-run modules'
  // functions away. Each addLua writes all of its module's entries again.
  for (const char* name : kScriptModuleTables) {
    lua_getfield(state, LUA_REGISTRYINDEX, name);
    const bool present = lua_istable(state, -1);
    lua_pop(state, 1);
    if (present) continue;
    lua_newtable(state);
    lua_setfield(state, LUA_REGISTRYINDEX, name);
  }
  lua_pushlightuserdata(state, call->key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (!lua_istable(state, -1)) return 0;
  lua_getfield(state, -1, "synthCreationFunction");
  lua_getfield(state, -2, "synthGraphLib");
  if (!lua_isfunction(state, -2) || !lua_istable(state, -1)) return 0;
  // The build then fails; the script's own message is kept for the user.
  call->scriptFailed = lua_pcall(state, 1, 0, 0) != 0;
  if (call->scriptFailed) {
    const char* message = lua_tostring(state, -1);
    call->error->assign(message ? message : "(error object is not a string)");
  }
  return 0;
}

}  // namespace

LuaSynth::LuaSynth(LuaSynthInterface* owner, lua_State* state, CTypeRepository* repository)
    : SimpleSynth(kSynthName), owner_(owner), state_(state), repository_(repository) {
  // The writer frees the ring before each message it queues, so the ring then holds at most the
  // queue's texts and the one written after: a block never leaves the queue waiting for room.
  textReleaseCapacity = ZubSimpleSynthQueue::kCapacity + 1;
}

// Past the most kept, a warning is only counted: a script that makes thousands of them neither
// fills the list nor makes each new one compare with every kept one.
void LuaSynth::addBuildWarning(const std::string& text) noexcept {
  if (buildWarnings_.size() >= kMostBuildWarnings) {
    ++untoldWarnings_;
    return;
  }
  try {
    for (const std::string& given : buildWarnings_)
      if (given == text) return;
    buildWarnings_.push_back(text);
  } catch (...) {
    // Without memory for it the warning is lost; the build goes on as before.
  }
}

bool LuaSynth::firstWarningForRow(const void* record, int parameter, bool physical,
                                  RowWarning kind) noexcept {
  for (const WarnedRow& row : warnedRows_)
    if (row.record == record && row.parameter == parameter && row.physical == physical &&
        row.kind == kind)
      return false;
  if (warnedRows_.size() >= kMostBuildWarnings) return false;
  try {
    warnedRows_.push_back({record, parameter, physical, kind});
  } catch (...) {
    // Without memory for it the row may be told again.
  }
  return true;
}

void LuaSynth::countUntoldWarnings() noexcept {
  if (untoldWarnings_ == 0) return;
  try {
    buildWarnings_.push_back(std::to_string(untoldWarnings_) +
                             " more warnings of the graph script are not told");
  } catch (...) {
  }
}

namespace {
std::size_t name_hash(const char* name) noexcept { return std::hash<std::string_view>{}(name); }
}  // namespace

void LuaSynth::noteLeftOut(const char* name) noexcept {
  if (leftOut(name) || leftOut_.size() >= kMostBuildWarnings) return;
  try {
    leftOut_.push_back(name_hash(name));
  } catch (...) {
    // Without memory for it, later calls naming the module are told again.
  }
}

bool LuaSynth::leftOut(const char* name) const noexcept {
  const std::size_t hash = name_hash(name);
  for (const std::size_t given : leftOut_)
    if (given == hash) return true;
  return false;
}

void LuaSynth::noteAddedKey(ModuleRecord* record, const char* key) noexcept {
  try {
    ModuleRecord* voices[kMaxSlaves];
    const int count = module_get_slaves(record, voices, kMaxSlaves);
    addedKeys_.emplace(record, key);
    for (int i = 0; i < count; ++i) addedKeys_.emplace(voices[i], key);
  } catch (...) {
    // Without memory for it, the record's own type key is told.
  }
}

const char* LuaSynth::addedKey(const ModuleRecord* record) const noexcept {
  const auto added = addedKeys_.find(record);
  if (added != addedKeys_.end()) return added->second.c_str();
  return record->type_key ? record->type_key : "";
}

bool LuaSynth::buildGraph() {
  if (!state_) return false;
  // A graph script stopped once is not waited for again within the instance (at a rebuild for a
  // new rate, after a state is loaded, in a sub-synth of its graph): each would cost the host's
  // thread the whole budget again.
  if (script_state_stopped(state_)) {
    buildError_ = script_state_stop_error(state_);
    return false;
  }
  const int top = lua_gettop(state_);
  buildError_.clear();
  buildWarnings_.clear();
  untoldWarnings_ = 0;
  warnedRows_.clear();
  leftOut_.clear();
  addedKeys_.clear();
  frameCost_ = 0;
  // Also a rebuild at a new rate, on the host's thread, must end.
  const ScriptTimeBudget budget(state_);
  t_build_call call{owner_, false, &buildError_};
  scriptBuilding_ = true;
  const bool ran = lua_cpcall(state_, run_creation_function, &call) == 0;
  scriptBuilding_ = false;
  countUntoldWarnings();
  if (budget.stopped()) mark_script_state_stopped(state_, buildError_.c_str());
  lua_settop(state_, top);
  return ran && !call.scriptFailed && lastModule() != nullptr;
}
