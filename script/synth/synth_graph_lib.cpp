// The functions of synthGraphLib. Each script-facing function holds only plain values, reads
// its arguments, and calls native helpers that never raise and never throw; a script error is
// raised only afterwards, from a frame without destructors, with the text the helper wrote.
#include "script/synth/synth_graph_lib.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "catalogue/scale_notes.h"
#include "modular/module_tree.h"
#include "modular/parameter.h"
#include "modular/type_repository.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_allocations.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_input_bounds.h"
#include "script/runtime/script_memory.h"
#include "script/synth/lua_synth.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/module_costs.h"
#include "script/synth/script_run_module.h"
#include "script/synth/zub_dsp_interface_module.h"
#include "script/runtime/script_natives.h"

namespace {

constexpr const char* kNothingAdded = "No module has been added to the graph yet.";

// An error text a helper leaves for its script-facing caller to raise.
struct t_graph_error {
  char text[512];
  bool set;
  // The type's creator refused the creation text while the graph was being built.
  bool refused;
  // The module's creation was refused memory (its type's refusal follows from that).
  bool memory;
};

bool fail(t_graph_error& error, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(error.text, sizeof error.text, format, arguments);
  va_end(arguments);
  error.set = true;
  return false;
}

// The caller's frame holds nothing with a destructor, so the jump skips none.
int raise(lua_State* state, const t_graph_error& error) {
  return luaL_error(state, "%s", error.text);
}

// The library answers only while its graph script's creation function runs: a script that keeps
// it and calls it later (a converter's value function on the audio thread) reaches nothing,
// and nothing is made or told there.
LuaSynthInterface* owner_of(lua_State* state) {
  auto* owner = static_cast<LuaSynthInterface*>(lua_touserdata(state, lua_upvalueindex(1)));
  return owner && owner->synth() && owner->synth()->scriptBuilding() ? owner : nullptr;
}

LuaSynth* synth_of(lua_State* state) {
  LuaSynthInterface* owner = owner_of(state);
  return owner ? owner->synth() : nullptr;
}

// --- native helpers: no script calls, no exception leaves them ---

ModuleRecord* named(LuaSynth& synth, const char* name) noexcept {
  try {
    return synth.findByName(name);
  } catch (...) {
    return nullptr;
  }
}

ModuleRecord* by_path(LuaSynth& synth, const char* name) noexcept {
  try {
    return synth.findByPath(name);
  } catch (...) {
    return nullptr;
  }
}

// A call the library answers quietly (a port or a module that is not there) is still told to the
// script's author: a warning with the script line that made it. Nothing here raises.
void warn(lua_State* state, LuaSynth& synth, const char* format, ...) noexcept {
  char where[LUA_IDSIZE + 32] = "";
  lua_Debug caller{};
  if (lua_getstack(state, 1, &caller) && lua_getinfo(state, "Sl", &caller) &&
      caller.currentline > 0)
    std::snprintf(where, sizeof where, "%s:%d: ", caller.short_src, caller.currentline);
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  try {
    synth.addBuildWarning(std::string(where) + text);
  } catch (...) {
  }
}

// The type a module is told by: the key its script added it under.
const char* type_of(const LuaSynth& synth, const ModuleRecord* record) {
  const char* key = synth.addedKey(record);
  return *key ? key : "?";
}

const char* name_of(const ModuleRecord* record) { return record->name ? record->name : "?"; }

// The module a call names (null: the last one added), found as the call itself finds it (the
// earlier of two equal names); a name no module has is told, unless its module was left out and
// told so already.
ModuleRecord* connection_end(lua_State* state, LuaSynth& synth, const char* call,
                             const char* name) noexcept {
  if (!name) {
    ModuleRecord* last = synth.lastModule();
    if (!last) warn(state, synth, "%s: no module has been added yet", call);
    return last;
  }
  ModuleRecord* record = synth.findChild(name);
  if (!record && !synth.leftOut(name))
    warn(state, synth, "%s: there is no module named %s", call, name);
  return record;
}

// Whether ports first, first + step, ... (count of them) are all on the record; the first that
// is not is told.
bool ports_there(lua_State* state, LuaSynth& synth, const char* call, const ModuleRecord* record,
                 bool input, int first, int step, int count) noexcept {
  const int ports = input ? record->input_count : record->output_count;
  const char* kind = input ? "input" : "output";
  for (int k = 0; k < count; ++k) {
    // A script's step may be any integer: the sum is taken wide.
    const long long port = first + static_cast<long long>(k) * step;
    if (port >= 1 && port <= ports) continue;
    if (ports == 0)
      warn(state, synth, "%s: module %s (%s) has no %ss, so no %s %lld", call, name_of(record),
           type_of(synth, record), kind, kind, port);
    else
      warn(state, synth, "%s: module %s (%s) has no %s %lld (its %ss are 1 to %d)", call,
           name_of(record), type_of(synth, record), kind, port, kind, ports);
    return false;
  }
  return true;
}

void check_connection(lua_State* state, LuaSynth& synth, const char* source, int output,
                      const char* target, int input) noexcept {
  ModuleRecord* from = connection_end(state, synth, "connect", source);
  ModuleRecord* to = connection_end(state, synth, "connect", target);
  if (from) ports_there(state, synth, "connect", from, false, output, 1, 1);
  if (to) ports_there(state, synth, "connect", to, true, input, 1, 1);
}

bool add_module(LuaSynth& synth, const char* name, const char* key, const char* init, bool poly,
                t_graph_error& error) noexcept {
  try {
    const ZUBModuleTypeUse* type =
        synth.typeRepository() ? synth.typeRepository()->findModuleType(key) : nullptr;
    if (!type) return fail(error, "Unknown module type: %s", key);
    const std::string defaults = *init ? std::string() : creation_defaults(*type);
    const char* text = *init ? init : defaults.c_str();
    const CreationOpening opening = creation_opening(*type);
    ModuleRecord* record = poly ? synth.addPolyModule(name, type->creator(), true, text, opening)
                                : synth.addModule(name, type->creator(), true, text, opening);
    if (!record) {
      error.memory = script_charging_refused();
      error.refused = synth.building() && !error.memory;
      return fail(error, "Could not create module %s of type %s.", name, key);
    }
    synth.noteAddedKey(record, key);
    return true;
  } catch (const std::bad_alloc&) {
    error.memory = true;
    return fail(error, "Could not create module %s of type %s.", name, key);
  } catch (...) {
    return fail(error, "Could not create module %s of type %s.", name, key);
  }
}

// A module whose creation the script's memory could not hold: told at the script's line with
// the module and the memory it had, rather than as Lua's bare memory error or as a refusal of
// its creation text.
int raise_out_of_memory(lua_State* state, const char* call, const char* name, const char* key) {
  t_graph_error error{};
  constexpr std::size_t kMegabyte = std::size_t{1} << 20;
  fail(error, "%s: module %.64s (%s): not enough memory (the graph's script has %zu MB)", call,
       name, key, script_memory_cap(state) / kMegabyte);
  raise_script_error_at_cap(state, error.text);
}

bool add_sub_synth(LuaSynth& synth, lua_State* state, const char* name, const char* typeName,
                   const char* creationText, t_graph_error& error) noexcept {
  try {
    const LuaSynthInterface::SubSynthFunctions* functions =
        synth.owner()->findSubSynthType(typeName);
    if (!functions) return fail(error, "Unknown sub-synth type: %s", typeName);
    ModuleRecord* record = synth.addModule(name, create_zub_dsp_interface_module, true, nullptr);
    if (!record)
      return fail(error, "Could not create module %s of type zub_dsp_interface_module.", name);
    SubSynthDescription description{typeName,     functions->creator, functions->destroyer,
                                    creationText, state,              synth.typeRepository()};
    synth.sendRequest(record, kCapabilityPointer, &description);
    return true;
  } catch (...) {
    return fail(error, "Could not create module %s of type zub_dsp_interface_module.", name);
  }
}

// The parameter's id from a name, or the id given; false (error set) when the name is unknown.
bool parameter_id(const ModuleRecord* record, const char* name, int given, int& id,
                  t_graph_error& error) {
  if (!name) {
    id = given;
    return true;
  }
  Parameter* parameter = module_find_parameter_by_name(record, name);
  if (!parameter)
    return fail(error, "Could not find parameter %s in module %s.", name,
                record->name ? record->name : "");
  id = parameter->getId();
  return true;
}

void send_master_filter(ModuleRecord* record, ModuleRecord* target) {
  auto data_of = [](ModuleRecord* r) { return reinterpret_cast<char*>(r) + sizeof(ModuleRecord); };
  record->special_request(record, kCapabilityMasterFilter, data_of(target));
  ModuleRecord* slaves[SimpleSynth::kMaxSlaves];
  ModuleRecord* targets[SimpleSynth::kMaxSlaves];
  const int count = module_get_slaves(record, slaves, SimpleSynth::kMaxSlaves);
  const int targetCount = module_get_slaves(target, targets, SimpleSynth::kMaxSlaves);
  for (int i = 0; i < count && i < targetCount; ++i)
    slaves[i]->special_request(slaves[i], kCapabilityMasterFilter, data_of(targets[i]));
}

// --- script-facing functions ---

// A creation text unlike its type's constants is used as given, and told.
void check_creation_fields(lua_State* state, LuaSynth& synth, const char* name, const char* key,
                           const char* init) noexcept {
  try {
    const ZUBModuleTypeUse* type =
        synth.typeRepository() ? synth.typeRepository()->findModuleType(key) : nullptr;
    if (!type || !*init) return;
    const std::string mismatch = creation_fields_mismatch(*type, init);
    if (!mismatch.empty())
      warn(state, synth, "add: module %s (%s), creation text \"%s\": %s", name, key, init,
           mismatch.c_str());
  } catch (...) {
  }
}

// A creation text whose fields lie outside their constants' ranges is made with them held to the
// ranges, and told: the held text is pushed (the stack keeps it past a raise), else the given
// one comes back.
const char* held_creation_fields(lua_State* state, LuaSynth& synth, const char* name,
                                 const char* key, const char* init) noexcept {
  try {
    const ZUBModuleTypeUse* type =
        synth.typeRepository() ? synth.typeRepository()->findModuleType(key) : nullptr;
    if (!type || !*init) return init;
    std::string held;
    const std::string text = creation_fields_held(*type, init, held);
    if (held.empty()) return init;
    warn(state, synth, "add: module %s (%s), creation text \"%s\": %s", name, key, init,
         held.c_str());
    lua_pushlstring(state, text.data(), text.size());
    return lua_tostring(state, -1);
  } catch (...) {
    return init;
  }
}

// A text the type's creator refuses leaves the module out of the graph, told with the reason the
// catalogue gives (when it gives one); the build goes on.
void tell_refused(lua_State* state, LuaSynth& synth, const char* name, const char* key,
                  const char* init) noexcept {
  try {
    const ZUBModuleTypeUse* type =
        synth.typeRepository() ? synth.typeRepository()->findModuleType(key) : nullptr;
    const std::string mismatch = type && *init ? creation_fields_mismatch(*type, init) : "";
    warn(state, synth, "add: module %s (%s), creation text \"%s\": %s; the module is not added",
         name, key, init, mismatch.empty() ? "its type refuses it" : mismatch.c_str());
  } catch (...) {
  }
}

// A module's creation (its parameters, tables and delay lines made), as instructions for the
// time budget: a loop of additions is stopped at the budget, not after its next ten thousand.
constexpr std::size_t kModuleCreationInstructions = 1000;

// The module's work per frame over its copies, at its creation fields, unless it would bring the
// graph past its share of real time at the rate it is built for: then the error names the type,
// its cost, the total and the bound.
bool frame_cost_fits(const LuaSynth& synth, const char* call, const char* name, const char* key,
                     const char* init, int copies, unsigned long long& cost,
                     t_graph_error& error) noexcept {
  const ZUBModuleTypeUse* type =
      synth.typeRepository() ? synth.typeRepository()->findModuleType(key) : nullptr;
  const unsigned perCopy = module_frame_cost(type, key, init, synth.rate());
  cost = 1ull * perCopy * copies;
  const unsigned long long total = synth.frameCost() + cost;
  if (graph_cost_fits(total, synth.rate())) return true;
  try {
    return fail(error,
                "%s: module %s (%s, %u ns a frame, %d %s) would bring the graph to %llu ns a "
                "frame, %llu ms of work a second at %d Hz; %s",
                call, name, key, perCopy, copies, copies == 1 ? "voice" : "voices", total,
                graph_work_milliseconds(total, synth.rate()), synth.rate(),
                script_bound_refusal(nullptr, kGraphCostBound).c_str());
  } catch (...) {
    return fail(error, "%s: module %s (%s) would bring the graph past its bound of work", call,
                name, key);
  }
}

int graph_add_as(lua_State* state, bool poly) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* name = luaL_checkstring(state, 1);
  const char* key = luaL_checkstring(state, 2);
  const char* given = luaL_optstring(state, 3, "");
  const char* init = held_creation_fields(state, *synth, name, key, given);
  const int copies = poly ? std::max(synth->polyphony(), 1) : 1;
  // Each copy counted on its own, as the script's own loop of additions would count it.
  for (int copy = 0; copy < copies; ++copy) count_native_work(state, kModuleCreationInstructions);
  t_graph_error error{};
  unsigned long long cost = 0;
  const char* call = poly ? "addPoly" : "add";
  if (!frame_cost_fits(*synth, call, name, key, init, copies, cost, error))
    return raise(state, error);
  if (!add_module(*synth, name, key, init, poly, error)) {
    if (error.memory) return raise_out_of_memory(state, call, name, key);
    if (!error.refused) return raise(state, error);
    tell_refused(state, *synth, name, key, given);
    synth->noteLeftOut(name);
    return 0;
  }
  // Made, but with memory past the cap that its code could not be refused.
  if (script_charging_refused()) return raise_out_of_memory(state, call, name, key);
  synth->chargeFrameCost(cost);
  check_creation_fields(state, *synth, name, key, given);
  return 0;
}

int graph_add(lua_State* state) { return graph_add_as(state, false); }
int graph_add_poly(lua_State* state) { return graph_add_as(state, true); }

int graph_add_sub_synth(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* name = luaL_checkstring(state, 1);
  const char* typeName = luaL_checkstring(state, 2);
  const char* creationText = luaL_checkstring(state, 3);
  t_graph_error error{};
  if (!add_sub_synth(*synth, state, name, typeName, creationText, error))
    return raise(state, error);
  return 0;
}

int graph_connect(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const int count = lua_gettop(state);
  const char* source = luaL_checkstring(state, 1);
  if (count == 1) {
    check_connection(state, *synth, source, 1, nullptr, 1);
    synth->connectNameToLast(source, 1, 1);
  } else if (count == 2) {
    const char* target = luaL_checkstring(state, 2);
    check_connection(state, *synth, source, 1, target, 1);
    synth->connectByName(source, 1, target, 1, false);
  } else if (count == 3) {
    const int output = check_script_int(state, 2);
    const int input = check_script_int(state, 3);
    check_connection(state, *synth, source, output, nullptr, input);
    synth->connectNameToLast(source, output, input);
  } else {
    const int output = check_script_int(state, 2);
    const char* target = luaL_checkstring(state, 3);
    const int input = check_script_int(state, 4);
    check_connection(state, *synth, source, output, target, input);
    synth->connectByName(source, output, target, input, false);
  }
  return 0;
}

// Voice k of the poly module's output to the mono module's input + k * step.
void check_poly_to_mono(lua_State* state, LuaSynth& synth, const char* poly, int output,
                        const char* mono, int input, int step) noexcept {
  const char* call = "connectPolyToMono";
  ModuleRecord* voices = connection_end(state, synth, call, poly);
  ModuleRecord* sum = connection_end(state, synth, call, mono);
  if (voices) ports_there(state, synth, call, voices, false, output, 1, 1);
  if (voices && sum)
    ports_there(state, synth, call, sum, true, input, step, module_voice_count(voices));
}

// The mono module's output + k * step to voice k's input.
void check_mono_to_poly(lua_State* state, LuaSynth& synth, const char* mono, int output,
                        int step, const char* poly, int input) noexcept {
  const char* call = "connectMonoToPoly";
  ModuleRecord* source = connection_end(state, synth, call, mono);
  ModuleRecord* voices = connection_end(state, synth, call, poly);
  if (voices) ports_there(state, synth, call, voices, true, input, 1, 1);
  if (source && voices)
    ports_there(state, synth, call, source, false, output, step, module_voice_count(voices));
}

int raise_nothing_added(lua_State* state) { return luaL_error(state, "%s", kNothingAdded); }

int graph_connect_poly_to_mono(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* poly = luaL_checkstring(state, 1);
  const int output = check_script_int(state, 2);
  const bool named = lua_type(state, 3) == LUA_TSTRING;
  const char* mono = named ? lua_tostring(state, 3) : nullptr;
  const int first = named ? 4 : 3;
  const int input = opt_script_int(state, first, 1);
  const int step = opt_script_int(state, first + 1, 1);
  if (!mono && !synth->lastModule()) return raise_nothing_added(state);
  check_poly_to_mono(state, *synth, poly, output, mono, input, step);
  synth->connectPolyToMonoByName(poly, output, mono, input, step);
  return 0;
}

int graph_connect_mono_to_poly(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const bool toLast = lua_gettop(state) == 4;
  const char* mono = luaL_checkstring(state, 1);
  const int output = check_script_int(state, 2);
  const int step = check_script_int(state, 3);
  const char* poly = toLast ? nullptr : luaL_checkstring(state, 4);
  const int input = check_script_int(state, toLast ? 4 : 5);
  if (toLast && !synth->lastModule()) return raise_nothing_added(state);
  check_mono_to_poly(state, *synth, mono, output, step, poly, input);
  synth->connectMonoToPolyByName(mono, output, step, poly, input);
  return 0;
}

// A value on a scale the parameter does not take is set all the same, and told; so is a value
// sent to a read-out, which the module does not take.
void tell_scale_note(lua_State* state, LuaSynth& synth, const ModuleRecord* record, int id,
                     bool physical) noexcept {
  const Parameter* parameter = module_find_parameter(record, id);
  const char* name = parameter ? parameter->getName() : nullptr;
  if (module_parameter_is_read_out(record, id)) {
    warn(state, synth, "%s: module %s (%s): %s is a read-out: the module does not take a value",
         physical ? "setInternalValue" : "setOldSchoolValue", name_of(record), type_of(synth, record),
         name && *name ? name : "the parameter");
    return;
  }
  const char* note = parameter_scale_note(
      record->type_key, name, physical ? ParameterScale::Physical : ParameterScale::Midi);
  if (note &&
      synth.firstWarningForRow(record, id, physical, LuaSynth::RowWarning::kScaleNote))
    warn(state, synth, "%s: module %s (%s): %s %s", physical ? "setInternalValue" : "setOldSchoolValue",
         name_of(record), type_of(synth, record), name, note);
}

// A value outside the parameter's range (physical) or the MIDI scale is set held to it, and told
// once for the row.
// A parameter that keeps no range (a direct value, its own MIDI value) takes what it is given.
float held_setting(lua_State* state, LuaSynth& synth, const ModuleRecord* record, int id,
                   bool physical, float value) noexcept {
  const Parameter* parameter = module_find_parameter(record, id);
  if (!parameter || !std::isfinite(value) || parameter->heldToRange(FLT_MAX) == FLT_MAX)
    return value;
  const float held = physical ? parameter->heldToRange(value) : midi_limited(value);
  if (held == value ||
      !synth.firstWarningForRow(record, id, physical, LuaSynth::RowWarning::kOutOfRange))
    return held;
  const float low = physical ? parameter->heldToRange(-FLT_MAX) : 0.0f;
  const float high = physical ? parameter->heldToRange(FLT_MAX) : kMidiMaximum;
  warn(state, synth, "%s: module %s (%s): %s %g lies outside %g to %g: held to %g",
       physical ? "setInternalValue" : "setOldSchoolValue", name_of(record), type_of(synth, record),
       parameter->getName(), value, low, high, held);
  return held;
}

// Both setters: [module name,] parameter, value; physical selects the physical value.
int set_value(lua_State* state, bool physical) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const bool withModule = lua_gettop(state) == 3;
  const int at = withModule ? 2 : 1;
  const bool byId = !physical && lua_type(state, at) == LUA_TNUMBER;
  const char* parameterName = byId ? nullptr : luaL_checkstring(state, at);
  const int givenId = byId ? to_script_int(state, at) : 0;
  const float given = static_cast<float>(luaL_checknumber(state, at + 1));
  const char* moduleName = withModule ? lua_tostring(state, 1) : nullptr;
  ModuleRecord* record = withModule ? (moduleName ? named(*synth, moduleName) : nullptr)
                                    : synth->lastModule();
  t_graph_error error{};
  if (!record) return luaL_error(state, "No module on which to set a parameter value.");
  int id = 0;
  if (!parameter_id(record, parameterName, givenId, id, error)) return raise(state, error);
  tell_scale_note(state, *synth, record, id, physical);
  const float value = held_setting(state, *synth, record, id, physical, given);
  if (physical) {
    synth->setParameterValue(record->module_id, id, value);
  } else {
    synth->setParameterMidi(record->module_id, id, value);
  }
  return 0;
}

int graph_set_old_school_value(lua_State* state) { return set_value(state, false); }
int graph_set_internal_value(lua_State* state) { return set_value(state, true); }

// A module reads every byte of a data buffer and may make an event of 8 bytes of each.
constexpr std::size_t kDataBufferWorkPerByte = 8;

const char* const kCapabilityNames[] = {
    "midi_in",      "midi_out",        "audio_in",       "audio_out",
    "audio_send",   "start_stop_send", "poly_cpu_time_saver", "cpu_time_saver",
    "host_sync",    "virtual_sync_input", "master_filter", "wrapped_effects",
    "can_stop_voice", "wake_up",       "wrap_module",    "wrap_preset",
    "module_proxy_declaration", "pointer", "module_mode", "data_buffer",
    nullptr};

int capability_proxy(lua_State* state, LuaSynth& synth, ModuleRecord* record) {
  const char* targetName = luaL_checkstring(state, 3);
  const bool byId = lua_type(state, 4) == LUA_TNUMBER;
  const char* parameterName = byId ? nullptr : luaL_checkstring(state, 4);
  const int givenId = byId ? to_script_int(state, 4) : 0;
  ModuleRecord* target = named(synth, targetName);
  if (!target) return luaL_error(state, "Could not find module %s", targetName);
  t_graph_error error{};
  int id = 0;
  if (!parameter_id(target, parameterName, givenId, id, error)) return raise(state, error);
  lua_pushboolean(state,
                  record->special_request(record, kCapabilityModuleProxyDeclaration, target, id));
  return 1;
}

int capability_pointer(lua_State* state, LuaSynth& synth, ModuleRecord* record) {
  // A module by its name; a userdata's bytes are a script's, never a record.
  ModuleRecord* pointer =
      lua_type(state, 3) == LUA_TSTRING ? named(synth, lua_tostring(state, 3)) : nullptr;
  lua_pushboolean(state, pointer && record->special_request(record, kCapabilityPointer, pointer));
  return 1;
}

int graph_set_capability(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* moduleName = luaL_checkstring(state, 1);
  ModuleRecord* record = named(*synth, moduleName);
  if (!record) return luaL_error(state, "Module %s does not exist.", moduleName);
  const int code = luaL_checkoption(state, 2, nullptr, kCapabilityNames);
  switch (code) {
    case kCapabilityMasterFilter: {
      ModuleRecord* target = named(*synth, luaL_checkstring(state, 3));
      if (target) send_master_filter(record, target);
      lua_pushboolean(state, target != nullptr);
      return 1;
    }
    case kCapabilityModuleProxyDeclaration:
      return capability_proxy(state, *synth, record);
    case kCapabilityPointer:
      return capability_pointer(state, *synth, record);
    case kCapabilityModuleMode:
      lua_pushboolean(state, record->special_request(record, kCapabilityModuleMode,
                                                     luaL_checkstring(state, 3)));
      return 1;
    case kCapabilityDataBuffer: {
      size_t length = 0;
      const char* bytes = luaL_checklstring(state, 3, &length);
      if (length > static_cast<size_t>(kMaxDataBufferBytes))
        return luaL_error(state, "setCapability: a data buffer holds at most %d bytes, not %d.",
                          kMaxDataBufferBytes, static_cast<int>(std::min<size_t>(length, INT_MAX)));
      count_native_bytes(state, length * kDataBufferWorkPerByte);
      lua_pushboolean(state, record->special_request(record, kCapabilityDataBuffer, bytes,
                                                     static_cast<int>(length)));
      return 1;
    }
    default:
      return luaL_error(state, "Unknown capability: %s", kCapabilityNames[code]);
  }
}

template <void (SimpleSynth::*Operation)()>
int graph_section(lua_State* state) {
  if (LuaSynth* synth = synth_of(state)) (synth->*Operation)();
  return 0;
}

// The time saver's calls name their function in their warnings.
constexpr char kAttachPoly[] = "attachPolyTimeSaver";
constexpr char kAttachMono[] = "attachTimeSaver";
constexpr char kCheckPoly[] = "polyTimeSaverCheck";
constexpr char kCheckMono[] = "timeSaverCheck";

template <void (SimpleSynth::*Attach)(const char*), const char* Call>
int graph_attach(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* name = luaL_optstring(state, 1, nullptr);
  connection_end(state, *synth, Call, name);
  (synth->*Attach)(name);
  return 0;
}

template <void (SimpleSynth::*Check)(const char*, int), const char* Call>
int graph_check(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* name = lua_type(state, 1) == LUA_TSTRING ? lua_tostring(state, 1) : nullptr;
  const int output = opt_script_int(state, 2, 1);
  if (ModuleRecord* record = connection_end(state, *synth, Call, name))
    ports_there(state, *synth, Call, record, false, output, 1, 1);
  (synth->*Check)(name, output);
  return 0;
}

template <void (SimpleSynth::*Set)(float)>
int graph_set_float(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  (synth->*Set)(static_cast<float>(luaL_checknumber(state, 1)));
  return 0;
}

int load_preset(LuaSynth& synth, ModuleRecord* record, const char* text) noexcept {
  try {
    return synth.loadModulePreset(record->module_id, text);
  } catch (...) {
    return -1;
  }
}

int graph_load_module_preset(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const int count = lua_gettop(state);
  if (count != 1 && count != 2)
    return luaL_error(state,
                      "Expected one or two arguments (preset or module name and preset). Got %d.",
                      count);
  const char* moduleName = count == 2 ? luaL_checkstring(state, 1) : nullptr;
  const char* text = luaL_checkstring(state, count);
  ModuleRecord* record = moduleName ? named(*synth, moduleName) : synth->lastModule();
  if (!record && moduleName)
    return luaL_error(state, "LuaSynth - LoadModulePreset: module %s does not exist.",
                      moduleName);
  if (!record) return raise_nothing_added(state);
  load_preset(*synth, record, text);
  return 0;
}

bool save_preset(LuaSynth& synth, int moduleId) noexcept {
  try {
    synth.scratchText() = synth.saveModulePreset(moduleId);
    return true;
  } catch (...) {
    return false;
  }
}

int graph_save_module_preset(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  int moduleId = 1;
  if (lua_type(state, 1) == LUA_TNUMBER) {
    moduleId = to_script_int(state, 1);
  } else if (lua_gettop(state) >= 1) {
    const char* moduleName = luaL_checkstring(state, 1);
    ModuleRecord* record = named(*synth, moduleName);
    if (!record)
      return luaL_error(state, "LuaSynth - SaveModulePreset: module %s does not exist.",
                        moduleName);
    moduleId = record->module_id;
  }
  if (!save_preset(*synth, moduleId)) return luaL_error(state, "Out of memory");
  const std::string& text = synth->scratchText();
  lua_pushlstring(state, text.data(), text.size());
  return 1;
}

int graph_get_module_type(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  luaL_checkany(state, 1);
  const char* moduleName = lua_isnil(state, 1) ? nullptr : luaL_checkstring(state, 1);
  ModuleRecord* record = moduleName ? named(*synth, moduleName) : synth->lastModule();
  if (!record && moduleName) return luaL_error(state, "Module %s doesn't exist.", moduleName);
  if (!record) return raise_nothing_added(state);
  lua_pushstring(state, synth->addedKey(record));
  return 1;
}

int graph_set_polyphony(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  static_assert(static_cast<std::size_t>(SimpleSynth::kMaxPolyphony) == kGraphVoicesBound.most);
  const int voices = check_script_int(state, 1);
  if (voices > SimpleSynth::kMaxPolyphony)
    return luaL_error(state, "setPolyphony: %s has at most %d %s, not %d.", kGraphVoicesBound.what,
                      SimpleSynth::kMaxPolyphony, kGraphVoicesBound.unit, voices);
  synth->setPolyphony(voices);
  return 0;
}

int graph_get_polyphony(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  lua_pushnumber(state, synth->polyphony());
  return 1;
}

// The string at index i of the table at 1, found as a module; raises otherwise.
ModuleRecord* table_module(lua_State* state, LuaSynth& synth, int i) {
  lua_rawgeti(state, 1, i);
  const char* moduleName = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
  if (!moduleName) luaL_error(state, "Expected string at index %d", i);
  ModuleRecord* record = by_path(synth, moduleName);
  if (!record) luaL_error(state, "Module %s does not exist", moduleName);
  lua_pop(state, 1);
  return record;
}

int graph_make_polyphonic_module(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const int count = lua_istable(state, 1) ? static_cast<int>(lua_objlen(state, 1)) : 0;
  if (count < 2) return luaL_error(state, "Expected table with more than one array elements");
  ModuleRecord* first = table_module(state, *synth, 1);
  for (int i = 2; i <= count; ++i) {
    ModuleRecord* voice = table_module(state, *synth, i);
    if (voice != first && synth->building()) module_enslave(first, voice);
  }
  return 0;
}

// registry[table][name] = the value at the top, which is popped; the table is made when the
// graph build left none.
void set_module_entry(lua_State* state, const char* table, const char* name) {
  lua_getfield(state, LUA_REGISTRYINDEX, table);
  if (!lua_istable(state, -1)) {
    lua_pop(state, 1);
    lua_newtable(state);
    lua_pushvalue(state, -1);
    lua_setfield(state, LUA_REGISTRYINDEX, table);
  }
  lua_pushvalue(state, -2);
  lua_setfield(state, -2, name);
  lua_pop(state, 2);
}

// A function not given clears what an earlier module of that name left.
void set_module_function(lua_State* state, int index, const char* table, const char* name) {
  if (lua_isfunction(state, index)) {
    lua_pushvalue(state, index);
  } else {
    lua_pushnil(state);
  }
  set_module_entry(state, table, name);
}

bool add_script_module(LuaSynth& synth, lua_State* state, const char* name, const char* init,
                       t_graph_error& error) noexcept {
  try {
    // The creator takes the state pointer of this call's text, and no other.
    ScriptStateAdmission admission(state);
    if (synth.addModule(name, create_script_run_module, true, init)) return true;
  } catch (...) {
  }
  return fail(error, "Could not create module %s of type %s.", name, kScriptRunTypeKey);
}

int graph_add_lua(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* name = luaL_checkstring(state, 1);
  const lua_Integer inputs = check_script_integer(state, 2);
  const lua_Integer outputs = check_script_integer(state, 3);
  if (!lua_isfunction(state, 4))
    return luaL_error(state, "Expected 'process', function for module %s", name);
  if (inputs < 0 || outputs < 0 || inputs > kMaxScriptRunPorts || outputs > kMaxScriptRunPorts)
    return luaL_error(state, "Port counts of module %s must be 0 to %d", name,
                      kMaxScriptRunPorts);
  // The module finds its functions under its record's name: one the creation text would cut or
  // split would leave them unreachable.
  // Once the graph runs no module is added, and a running module's functions stay its own.
  const size_t length = std::strlen(name);
  if (!synth->building() || length == 0 || length > kMaxCreationName ||
      std::strpbrk(name, " \t\n\r\f\v{}"))
    return luaL_error(state, "Could not create module %s of type %s.", name, kScriptRunTypeKey);
  push_buffer_table(state, static_cast<int>(inputs));
  set_module_entry(state, kModuleInputsTable, name);
  push_buffer_table(state, static_cast<int>(outputs));
  set_module_entry(state, kModuleOutputsTable, name);
  set_module_function(state, 4, kModuleProcessTable, name);
  set_module_function(state, 5, kModuleSetTable, name);
  set_module_function(state, 6, kModuleGetTable, name);
  char init[64];
  std::snprintf(init, sizeof init, "%d %d %p", static_cast<int>(inputs),
                static_cast<int>(outputs), static_cast<void*>(state));
  t_graph_error error{};
  if (!add_script_module(*synth, state, name, init, error)) return raise(state, error);
  return 0;
}

int graph_get_sampling_rate(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  lua_pushinteger(state, synth->rate());
  return 1;
}

// Sets t[field] to an array of the texts count() names, one per index.
template <class Text>
void set_text_array(lua_State* state, const char* field, uint32_t count, Text text) {
  lua_createtable(state, static_cast<int>(count), 0);
  for (uint32_t i = 0; i < count; ++i) {
    text(i);
    lua_rawseti(state, -2, static_cast<int>(i) + 1);
  }
  lua_setfield(state, -2, field);
}

void push_field(lua_State* state, const char* field, const char* text) {
  lua_pushstring(state, text ? text : "");
  lua_setfield(state, -2, field);
}

void push_type(lua_State* state, const ZUBModuleTypeUse& type) {
  lua_newtable(state);
  push_field(state, "name", type.title());
  push_field(state, "type", type.key());
  push_field(state, "help", type.help());
  set_text_array(state, "inputs", type.inputCount(),
                 [&](uint32_t i) { lua_pushstring(state, type.inputName(i)); });
  set_text_array(state, "outputs", type.outputCount(),
                 [&](uint32_t i) { lua_pushstring(state, type.outputName(i)); });
  set_text_array(state, "init", type.constantCount(), [&](uint32_t i) {
    const ZUBParameter* constant = type.constantAt(i);
    const bool ranged = constant && constant->isFloat();
    lua_pushfstring(state, "%s (%f to %f)", constant ? constant->name() : "",
                    static_cast<lua_Number>(ranged ? constant->floatMinimum() : 0.0f),
                    static_cast<lua_Number>(ranged ? constant->floatMaximum() : 0.0f));
  });
  set_text_array(state, "parameters", type.messageCount(), [&](uint32_t i) {
    const ZUBMessage* message = type.messageAt(i);
    lua_pushfstring(state, "%d - %s", message ? static_cast<int>(message->id()) : 0,
                    message ? message->name() : "");
  });
}

int graph_get_types(lua_State* state) {
  LuaSynthInterface* owner = owner_of(state);
  CTypeRepository* repository = owner ? owner->typeRepository() : nullptr;
  if (!repository) return 0;
  lua_newtable(state);
  for (uint32_t c = 0; c < repository->categoryCount(); ++c) {
    const ZUBCategoryUse* category = repository->categoryAt(c);
    if (!category) continue;
    lua_newtable(state);
    push_field(state, "name", category->name());
    for (uint32_t t = 0; t < category->moduleTypeCount(); ++t) {
      if (const ZUBModuleTypeUse* type = category->moduleTypeAt(t)) {
        push_type(state, *type);
        lua_rawseti(state, -2, static_cast<int>(t) + 1);
      }
    }
    lua_rawseti(state, -2, static_cast<int>(c) + 1);
  }
  return 1;
}

int graph_get_last_module_name(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  ModuleRecord* record = synth->lastModule();
  if (!record) return raise_nothing_added(state);
  lua_pushstring(state, record->name ? record->name : "");
  return 1;
}

int graph_enslave(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* master = luaL_checkstring(state, 1);
  const char* slave = luaL_checkstring(state, 2);
  connection_end(state, *synth, "enslave", master);
  connection_end(state, *synth, "enslave", slave);
  synth->enslaveByName(master, slave);
  return 0;
}

int graph_free_slaves(lua_State* state) {
  LuaSynth* synth = synth_of(state);
  if (!synth) return 0;
  const char* name = luaL_checkstring(state, 1);
  connection_end(state, *synth, "freeSlaves", name);
  synth->freeSlavesByName(name);
  return 0;
}

const luaL_Reg kFunctions[] = {
    {"add", guarded_native<graph_add>},
    {"addPoly", guarded_native<graph_add_poly>},
    {"addSubSynth", guarded_native<graph_add_sub_synth>},
    {"connect", guarded_native<graph_connect>},
    {"connectPolyToMono", guarded_native<graph_connect_poly_to_mono>},
    {"connectMonoToPoly", guarded_native<graph_connect_mono_to_poly>},
    {"setOldSchoolValue", guarded_native<graph_set_old_school_value>},
    {"setInternalValue", guarded_native<graph_set_internal_value>},
    {"setCapability", guarded_native<graph_set_capability>},
    {"beginPolyTimeSaver", graph_section<&SimpleSynth::openPolyTimeSaverSection>},
    {"endPolyTimeSaver", graph_section<&SimpleSynth::closePolyTimeSaverSection>},
    {"beginTimeSaver", graph_section<&SimpleSynth::openTimeSaverSection>},
    {"endTimeSaver", graph_section<&SimpleSynth::closeTimeSaverSection>},
    {"attachPolyTimeSaver", graph_attach<&SimpleSynth::attachPolyTimeSaver, kAttachPoly>},
    {"attachTimeSaver", graph_attach<&SimpleSynth::attachTimeSaver, kAttachMono>},
    {"polyTimeSaverCheck", graph_check<&SimpleSynth::addPolyTimeSaverCheck, kCheckPoly>},
    {"timeSaverCheck", graph_check<&SimpleSynth::addTimeSaverCheck, kCheckMono>},
    {"setPolyTimeSaverDelay", graph_set_float<&SimpleSynth::setPolyTimeSaverDelay>},
    {"setTimeSaverDelay", graph_set_float<&SimpleSynth::setTimeSaverDelay>},
    {"setPolyTimeSaverThreshold", graph_set_float<&SimpleSynth::setPolyTimeSaverThreshold>},
    {"setTimeSaverThreshold", graph_set_float<&SimpleSynth::setTimeSaverThreshold>},
    {"loadModulePreset", guarded_native<graph_load_module_preset>},
    {"saveModulePreset", guarded_native<graph_save_module_preset>},
    {"getModuleType", guarded_native<graph_get_module_type>},
    {"setPolyphony", guarded_native<graph_set_polyphony>},
    {"getPolyphony", guarded_native<graph_get_polyphony>},
    {"makePolyphonicModule", guarded_native<graph_make_polyphonic_module>},
    {"addLua", guarded_native<graph_add_lua>},
    {"getSamplingRate", guarded_native<graph_get_sampling_rate>},
    {"getTypes", guarded_native<graph_get_types>},
    {"getLastModuleName", guarded_native<graph_get_last_module_name>},
    {"enslave", guarded_native<graph_enslave>},
    {"freeSlaves", guarded_native<graph_free_slaves>},
};

}  // namespace

void push_synth_graph_lib(lua_State* state, LuaSynthInterface* owner) {
  lua_createtable(state, 0, static_cast<int>(std::size(kFunctions)));
  for (const luaL_Reg& function : kFunctions) {
    if (owner) {
      lua_pushlightuserdata(state, owner);
      lua_pushcclosure(state, function.func, 1);
    } else {
      lua_pushcfunction(state, function.func);
    }
    lua_setfield(state, -2, function.name);
  }
  seal_script_table(state, -1, "synthGraphLib");
}
