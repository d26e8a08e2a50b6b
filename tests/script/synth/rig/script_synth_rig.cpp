// The script engine rig: its state, catalogue, bound graph script and host calls.
#include "tests/script/synth/rig/script_synth_rig.h"

#include <cmath>
#include <sstream>

#include "catalogue/categories.h"
#include "dsp/constants.h"
#include "modular/module_factory.h"
#include "script/runtime/bootstrap.h"
#include "script/runtime/script_state.h"
#include "tests/script/synth/rig/engine_player.h"
#include "tests/support/test_environment.h"
#include "tests/support/graph_rig.h"

namespace {

constexpr double kResonatorBase = kMiddleCHzTwoPlaces;

// "rate block inputs name": the tests' mixer of its inputs at unity gain.
ModuleRecord* create_mix_from_text(const char* text) {
  std::istringstream stream = creation_text_stream(text);
  float rate = 0;
  int block = 0, inputs = 0;
  std::string name;
  // A missing or unreadable field, or fewer than one input, gives no module.
  if (!(stream >> rate >> block >> inputs >> name) || inputs < 1) return nullptr;
  ModuleRecord* mix = create_test_mix(inputs);
  if (mix) module_set_names(mix, "test_mix", name);
  return mix;
}

}  // namespace

// Equal temperament around note 60: note 72 gives twice the base, note 48 half of it.
double fixture_frequency(int note) { return kResonatorBase * std::pow(2.0, (note - 60) / 12.0); }

// The module types are registered before any graph is bound, so a graph script can name them,
// test_mix included. GRAPH_VOICES is set last, once the state has been started, and before a
// fixture script can read it.
ScriptSynthRig::ScriptSynthRig(int voices, bool pooled) : engine(&repository) {
  register_all_module_types(repository);
  register_lua_synth_custom_types(repository);
  register_custom_module_type(repository, "test_mix", create_mix_from_text);
  EnvironmentSetting programFiles(kProgramFilesVariable, fixture_folder("support").string());
  state = pooled ? new_owned_script_state_pooled(&engine) : new_owned_script_state(&engine);
  init_script_state(state, kSupportScriptPath, kProductDefinesText);
  run("GRAPH_VOICES = " + std::to_string(voices));
}

// The engine is released while its script state is still open. Its own destructor runs only after
// this body, when the state is already closed.
ScriptSynthRig::~ScriptSynthRig() {
  engine.release();
  close_script_state(state);
}

bool ScriptSynthRig::run(const std::string& chunk) {
  const bool ran = run_script_chunk(state, chunk.c_str(), 0, true);
  return ran;
}

// The chunk leaves its one result on top of the stack, where the bind request finds it. The height
// is restored whether or not the chunk ran. True means that the chunk ran; the request's own
// answer is not looked at.
bool ScriptSynthRig::bind(const std::string& chunk) {
  const int top = lua_gettop(state);
  const bool ran = run_script_chunk(state, chunk.c_str(), 1, true);
  if (ran) engine.specialRequest(special_request::kBindGraphLibrary, state, nullptr);
  lua_settop(state, top);
  return ran;
}

// Lua's tostring makes this work for values that are not strings: an unset global gives "nil".
std::string ScriptSynthRig::global(const char* name) {
  lua_getglobal(state, "tostring");
  lua_getglobal(state, name);
  lua_call(state, 1, 1);
  std::string text = lua_tostring(state, -1);
  lua_pop(state, 1);
  return text;
}

// Successive calls append, so the output grows into one long track, while event times start from
// zero in each call.
void ScriptSynthRig::play(const std::vector<MidiInput>& events, int frames, int call,
                          const HostTimeInfo* time) {
  const PlayedTracks played = play_engine(engine, events, frames, call, time);
  left.insert(left.end(), played.left.begin(), played.left.end());
  right.insert(right.end(), played.right.begin(), played.right.end());
}
