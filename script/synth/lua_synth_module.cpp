// The "LuaSynthModule" creator and destroyer: the state, the converter binding, the graph
// function handed to the interface, and the state's owner mark.
#include "script/synth/lua_synth_module.h"

#include <lua.hpp>

#include "script/runtime/bootstrap.h"
#include "script/runtime/script_collector.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_state.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/old_school_synth_wrapper.h"

namespace {

constexpr const char* kOwnerKey = "ZUB_LUA_STATE_OWNER";
constexpr const char* kRequireConverter =
    "multiParameterConverter = require 'multi_parameter_converter'";

// Called through lua_pcall with (engine, description): a lookup may raise in strict globals.
int bind_converter(lua_State* state) {
  if (!push_script_function(state, "createConverterForObject", "multiParameterConverter"))
    return 0;
  lua_insert(state, 1);
  lua_call(state, 2, 0);
  return 0;
}

lua_State* new_engine_state(ZubDSPInterface* owner) {
  lua_State* state = new_owned_script_state_pooled(owner);
  if (!state) return nullptr;
  lua_pushlightuserdata(state, owner);
  lua_setfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  init_script_state(state, kSupportScriptPath, kProductDefinesText);
  return state;
}

bool owns_state(lua_State* state, ZubDSPInterface* owner) {
  if (!state) return false;
  lua_getfield(state, LUA_REGISTRYINDEX, kOwnerKey);
  const bool owned = lua_islightuserdata(state, -1) && lua_touserdata(state, -1) == owner;
  lua_pop(state, 1);
  return owned;
}

// Runs the creation text; on success binds its description to the converter and its graph
// function to the interface. The stack is left as found.
void bind_creation_text(lua_State* state, ZubDSPInterface& interface, const char* text) {
  const int base = lua_gettop(state);
  if (text && run_script_chunk(state, text, 2, true)) {
    lua_pushcfunction(state, bind_converter);
    lua_pushlightuserdata(state, &interface);
    lua_pushvalue(state, base + 1);
    call_script_quietly(state, 2, 0);
    interface.specialRequest(special_request::kBindGraphLibrary, state, nullptr);
  }
  lua_settop(state, base);
}

}  // namespace

void register_lua_synth_module_type(ZubDSPInterface& engine) {
  SubSynthType type{kLuaSynthModuleType, create_lua_synth_module, destroy_lua_synth_module};
  engine.specialRequest(special_request::kRegisterSubSynthType, &type, nullptr);
}

ZubDSPInterface* create_lua_synth_module(const char* creationText, lua_State* state,
                                         CTypeRepository* repository) {
  auto* interface = new LuaSynthInterface(repository);
  register_lua_synth_module_type(*interface);
  const bool ownState = state == nullptr;
  if (ownState) state = new_engine_state(interface);
  if (state) {
    // A state of its own runs outside the parent graph's budget.
    const ScriptTimeBudget budget(state);
    run_script_chunk(state, kRequireConverter, 0, true);
    bind_creation_text(state, *interface, creationText);
  }
  auto* wrapper = new OldSchoolSynthWrapper(interface, state, kLuaSynthModuleType);
  // The collector then stays stopped but for the step at each block end (step_script_collector
  // says why).
  if (ownState && state) collect_started_state(state, true, true);
  return wrapper;
}

void destroy_lua_synth_module(ZubDSPInterface* engine) {
  if (!engine) return;
  auto* wrapper = static_cast<OldSchoolSynthWrapper*>(engine);
  lua_State* state = wrapper->scriptState();
  ZubDSPInterface* interface = wrapper->innerInterface();
  const bool owned = owns_state(state, interface);
  delete wrapper;
  delete interface;
  if (owned) close_script_state(state);
}
