// The old-school wrapper: converter calls in protected mode, the access table through which the
// converter reaches the inner engine's modules, the state floats and the oldSchoolSynth library.
#include "script/synth/old_school_synth_wrapper.h"

#include <lua.hpp>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "modular/message_queue.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_pool.h"
#include "script/runtime/script_state.h"
#include "script/synth/buffered_gui_queue_writer.h"
#include "script/runtime/script_natives.h"

namespace {

constexpr const char* kConverterTable = "multiParameterConverter";
constexpr const char* kWrapperKey = "OldSchoolSynthWrapperInstance";
constexpr float kPreparedRate = 44100.0f;
// Slots a converter call needs: lookup, function, engine, two arguments and a result.
constexpr int kStackRoom = 8;
// A step of the pooled state's collector at least this often, in frames played.
constexpr uint64_t kCollectorStepFrames = 256;

// Its address is the registry key of the protected lookup.
char lookup_key;

// A failed protected call leaves its message on the stack; it is dropped.
void call_protected(lua_State* state, lua_CFunction function, void* argument) {
  if (lua_cpcall(state, function, argument) != 0) lua_pop(state, 1);
}

// A global table may have an __index that raises: the lookup runs in protected mode. Argument 1
// names the function (light user data); the answer is whatever was found.
int lookup_converter_function(lua_State* state) {
  push_script_function(state, static_cast<const char*>(lua_touserdata(state, 1)),
                       kConverterTable);
  return 1;
}

// Script functions below hold no C++ objects with destructors: their argument errors longjmp.
ZubDSPInterface* bound_engine(lua_State* state) {
  return static_cast<ZubDSPInterface*>(lua_touserdata(state, lua_upvalueindex(1)));
}

t_message module_message(int kind, int moduleId, int parameterId, float value) {
  t_message message{};
  message.kind = kind;
  message.module_id = moduleId;
  message.parameter_id = parameterId;
  message.value.as_float = value;
  return message;
}

float read_parameter(ZubDSPInterface* engine, int moduleId, int parameterId, int kind) {
  if (moduleId < 0 || parameterId < 0) return 0.0f;
  t_message message = module_message(kind, moduleId, parameterId, 0.0f);
  engine->specialRequest(special_request::kGetModuleParameter, &message, nullptr);
  if (kind == kMessagePhysical) return message.value.as_float;
  if (message.kind == kMessageMidiInt) return static_cast<float>(message.value.as_int);
  return message.kind == kMessageMidiFloat ? message.value.as_float : 0.0f;
}

int get_parameter_of(lua_State* state, int kind) {
  ZubDSPInterface* engine = bound_engine(state);
  if (!engine) return 0;
  const int moduleId = check_script_int(state, 1);
  const int parameterId = check_script_int(state, 2);
  lua_pushnumber(state, read_parameter(engine, moduleId, parameterId, kind));
  return 1;
}

int set_parameter_of(lua_State* state, int kind) {
  ZubDSPInterface* engine = bound_engine(state);
  if (!engine) return 0;
  const int moduleId = check_script_int(state, 1);
  const int parameterId = check_script_int(state, 2);
  const float value = static_cast<float>(luaL_checknumber(state, 3));
  if (moduleId < 0 || parameterId < 0) return 0;
  t_message message = module_message(kind, moduleId, parameterId, value);
  engine->specialRequest(special_request::kSetModuleParameter, &message, nullptr);
  return 0;
}

int access_get_parameter(lua_State* state) { return get_parameter_of(state, kMessageMidiFloat); }
int access_set_parameter(lua_State* state) { return set_parameter_of(state, kMessageMidiFloat); }
int access_get_direct_parameter(lua_State* state) {
  return get_parameter_of(state, kMessagePhysical);
}
int access_set_direct_parameter(lua_State* state) {
  return set_parameter_of(state, kMessagePhysical);
}

int push_found_id(lua_State* state, int id) {
  if (id < 0) return 0;
  lua_pushinteger(state, id);
  return 1;
}

int find_module_id(ZubDSPInterface* engine, const char* name) {
  return engine->specialRequest(special_request::kFindModule, const_cast<char*>(name), nullptr);
}

int find_parameter_id(ZubDSPInterface* engine, int moduleId, const char* name) {
  ModuleParameterQuery query{moduleId, name};
  return engine->specialRequest(special_request::kFindParameter, &query, nullptr);
}

int access_module_id_from_name(lua_State* state) {
  ZubDSPInterface* engine = bound_engine(state);
  if (!engine) return 0;
  return push_found_id(state, find_module_id(engine, luaL_checkstring(state, 1)));
}

int access_parameter_id_from_name(lua_State* state) {
  ZubDSPInterface* engine = bound_engine(state);
  if (!engine) return 0;
  const int moduleId = check_script_int(state, 1);
  return push_found_id(state, find_parameter_id(engine, moduleId, luaL_checkstring(state, 2)));
}

// What a script is told of setting the parameter on the scale ('midi' or else physical), or nil.
int access_parameter_scale_note(lua_State* state) {
  ZubDSPInterface* engine = bound_engine(state);
  if (!engine) return 0;
  ParameterScaleQuery query{check_script_int(state, 1), check_script_int(state, 2), 1, nullptr};
  const char* scale = luaL_optstring(state, 3, "physical");
  query.physical = std::strcmp(scale, "midi") != 0;
  engine->specialRequest(special_request::kParameterScaleNote, &query, nullptr);
  if (!query.note) return 0;
  lua_pushstring(state, query.note);
  return 1;
}

constexpr luaL_Reg kAccessFunctions[] = {
    {"getParameter", guarded_native<access_get_parameter>},
    {"setParameter", guarded_native<access_set_parameter>},
    {"getDirectParameter", guarded_native<access_get_direct_parameter>},
    {"setDirectParameter", guarded_native<access_set_direct_parameter>},
    {"getModuleIdFromName", guarded_native<access_module_id_from_name>},
    {"getParameterIdFromName", guarded_native<access_parameter_id_from_name>},
    {"getParameterScaleNote", guarded_native<access_parameter_scale_note>},
};

// Protected: builds the access table over the engine (argument 1) and hands it to the
// converter's init function.
int set_up_converter(lua_State* state) {
  void* engine = lua_touserdata(state, 1);
  if (!push_script_function(state, "initOldSchoolParametersForObject", kConverterTable))
    return 0;
  lua_pushlightuserdata(state, engine);
  lua_createtable(state, 0, static_cast<int>(std::size(kAccessFunctions)));
  for (const luaL_Reg& function : kAccessFunctions) {
    lua_pushlightuserdata(state, engine);
    lua_pushcclosure(state, function.func, 1);
    lua_setfield(state, -2, function.name);
  }
  seal_script_table(state, -1, "converter access");
  // The converter's own error goes on to the caller, which keeps it for the instance to tell.
  if (lua_pcall(state, 2, 0, 0) != 0) lua_error(state);
  return 0;
}

OldSchoolSynthWrapper* registered_wrapper(lua_State* state) {
  lua_getfield(state, LUA_REGISTRYINDEX, kWrapperKey);
  void* wrapper = lua_touserdata(state, -1);
  lua_pop(state, 1);
  return static_cast<OldSchoolSynthWrapper*>(wrapper);
}

ZubDSPInterface* registered_engine(lua_State* state) {
  OldSchoolSynthWrapper* wrapper = registered_wrapper(state);
  return wrapper ? wrapper->innerInterface() : nullptr;
}

// Through the state owner's gate when it stored one: the request changes or reads the graph.
int graph_request(lua_State* state, ZubDSPInterface* engine, int code, void* data,
                  uint64_t* size) {
  lua_getfield(state, LUA_REGISTRYINDEX, kEngineRequestGateKey);
  auto* gate = static_cast<EngineRequestGate*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  const int answer =
      gate ? gate->heldRequest(engine, code, data, size) : engine->specialRequest(code, data, size);
  count_script_wait(state);
  return answer;
}

int library_load_preset(lua_State* state) {
  const char* text = luaL_checkstring(state, 1);
  if (ZubDSPInterface* engine = registered_engine(state))
    graph_request(state, engine, special_request::kLoadState, const_cast<char*>(text), nullptr);
  return 0;
}

int library_save_preset(lua_State* state) {
  ZubDSPInterface* engine = registered_engine(state);
  if (!engine) return 0;
  char* buffer = static_cast<char*>(std::calloc(kEngineStateCapacity, 1));
  if (!buffer) return 0;
  uint64_t capacity = kEngineStateCapacity;
  const int answer = graph_request(state, engine, special_request::kSaveState, buffer, &capacity);
  if (answer == 0 && lua_checkstack(state, 1)) lua_pushstring(state, buffer);
  std::free(buffer);
  return answer == 0 ? 1 : 0;
}

int library_soft_reset(lua_State* state) {
  if (ZubDSPInterface* engine = registered_engine(state))
    graph_request(state, engine, special_request::kSoftReset, nullptr, nullptr);
  return 0;
}

constexpr luaL_Reg kLibraryFunctions[] = {
    {"loadPreset", guarded_native<library_load_preset>},
    {"savePreset", guarded_native<library_save_preset>},
    {"softReset", guarded_native<library_soft_reset>},
    {nullptr, nullptr},
};

// Protected: argument 1 is the wrapper.
int register_old_school_library(lua_State* state) {
  lua_pushvalue(state, 1);
  lua_setfield(state, LUA_REGISTRYINDEX, kWrapperKey);
  register_library(state, "oldSchoolSynth", kLibraryFunctions, nullptr);
  seal_script_state(state);
  return 0;
}

int whole_id(double x) {
  return x >= INT_MIN && x <= INT_MAX ? static_cast<int>(x) : 0;
}

struct StateFloatEntry {
  int moduleId = 0;
  int parameterId = 0;
  float value = 0.0f;
};

// A module or parameter element: a number as it stands, a name through its lookup. False for
// any other value, or a name the lookup answers negatively for.
template <class Lookup>
bool element_id(lua_State* state, int index, double& id, Lookup lookup) {
  if (lua_type(state, index) == LUA_TSTRING) {
    id = lookup(lua_tostring(state, index));
    return id >= 0;
  }
  id = lua_type(state, index) == LUA_TNUMBER ? lua_tonumber(state, index) : 0.0;
  return lua_type(state, index) == LUA_TNUMBER;
}

// The entry on top of the stack, read raw (nothing here can raise): {module, parameter,
// initial value}. False when it stays at 0, 0, 0.0.
bool resolve_state_float(lua_State* state, ZubDSPInterface* engine, StateFloatEntry& entry) {
  const int top = lua_gettop(state);
  if (!lua_istable(state, top)) return false;
  for (int element = 1; element <= 3; ++element) lua_rawgeti(state, top, element);
  double module = 0.0, parameter = 0.0;
  const bool moduleFound = element_id(state, top + 1, module, [&](const char* name) {
    return find_module_id(engine, name);
  });
  if (!moduleFound && lua_type(state, top + 1) == LUA_TSTRING) return false;
  const bool parameterFound = element_id(state, top + 2, parameter, [&](const char* name) {
    return find_parameter_id(engine, whole_id(module), name);
  });
  if (!moduleFound || !parameterFound) return false;
  entry.moduleId = whole_id(module);
  entry.parameterId = whole_id(parameter);
  if (lua_type(state, top + 3) == LUA_TNUMBER && std::isfinite(lua_tonumber(state, top + 3)))
    entry.value = static_cast<float>(lua_tonumber(state, top + 3));
  return true;
}

}  // namespace

OldSchoolSynthWrapper::OldSchoolSynthWrapper(ZubDSPInterface* inner, lua_State* state,
                                             const char* name)
    : inner_(inner), state_(state), name_(name ? name : "") {
  prepared_ = inner_ && inner_->prepare(kPreparedRate);
  // Made here, so that a lookup on the audio thread allocates nothing.
  if (state_ && push_registry_function(state_, &lookup_key, lookup_converter_function))
    lua_pop(state_, 1);
  setUpConverter();
  readRequiredStateFloats();
  // The script-run modules' stops are told with the converter's.
  tell_script_stops_to(state_, &converterErrors_);
}

OldSchoolSynthWrapper::~OldSchoolSynthWrapper() {
  tell_script_stops_to(state_, nullptr);
  release();
}

bool OldSchoolSynthWrapper::prepare(float samplingRate) {
  if (samplingRate == samplingRate_) return prepared_;
  prepared_ = inner_ && inner_->prepare(samplingRate);
  setUpConverter();
  samplingRate_ = samplingRate;
  return prepared_;
}

void OldSchoolSynthWrapper::release() {
  if (samplingRate_ == 0.0f) return;
  if (inner_) inner_->release();
  samplingRate_ = 0.0f;
}

void OldSchoolSynthWrapper::setUpConverter() {
  if (!state_ || !inner_) return;
  // As the graph's building it runs: within the start-up budget.
  const int base = lua_gettop(state_);
  ScriptTimeBudget budget(state_);
  const bool stoppedBefore = budget.stopped();
  if (budget.settle(lua_cpcall(state_, set_up_converter, inner_), base) == 0) return;
  converterErrors_.offer(lua_tostring(state_, -1));
  if (budget.stopped() && !stoppedBefore) converterStopped_.store(true, std::memory_order_relaxed);
  lua_settop(state_, base);
}

bool OldSchoolSynthWrapper::callConverter(const char* function,
                                          std::initializer_list<double> arguments, int results) {
  if (!state_ || converterStopped_.load(std::memory_order_relaxed) ||
      !lua_checkstack(state_, kStackRoom))
    return false;
  const int base = lua_gettop(state_);
  // Its parameter sets run on the audio thread: the block's deadline bounds every call together
  // (a block budget of its own outside a block), the lookup of its function (a table's __index)
  // included.
  ScriptTimeBudget budget(state_, kScriptBlockBudgetSeconds);
  const bool stoppedBefore = budget.stopped();
  if (!push_registry_function(state_, &lookup_key, lookup_converter_function)) return false;
  lua_pushlightuserdata(state_, const_cast<char*>(function));
  int code = budget.settle(lua_pcall(state_, 1, 1, 0), base);
  // A function that is missing, or a lookup that raised, gives the neutral answer quietly.
  if (code == 0 && lua_isfunction(state_, -1)) {
    lua_pushlightuserdata(state_, inner_);
    for (double argument : arguments) lua_pushnumber(state_, argument);
    code = budget.settle(lua_pcall(state_, static_cast<int>(arguments.size()) + 1, results, 0),
                         base);
    if (code == 0) return true;
    converterErrors_.offer(lua_tostring(state_, -1));
  } else if (code != 0 && budget.stopped()) {
    converterErrors_.offer(lua_tostring(state_, -1));
  }
  // Stopped by its own running, not inside a start-up already stopped by another script: every
  // later call, a block's on the audio thread, would take the whole budget again.
  if (budget.stopped() && !stoppedBefore) converterStopped_.store(true, std::memory_order_relaxed);
  lua_settop(state_, base);
  return false;
}

bool OldSchoolSynthWrapper::numberFrom(const char* function,
                                       std::initializer_list<double> arguments, double& number) {
  if (!callConverter(function, arguments, 1)) return false;
  const bool answered = lua_isnumber(state_, -1) != 0;
  number = lua_tonumber(state_, -1);
  lua_pop(state_, 1);
  return answered;
}

uint64_t OldSchoolSynthWrapper::countFrom(const char* function) {
  double count = 0.0;
  if (!numberFrom(function, {}, count) || !(count >= 1.0)) return 0;
  return count < 1e18 ? static_cast<uint64_t>(count) : 0;
}

uint64_t OldSchoolSynthWrapper::getParameterCount() {
  return countFrom("getParameterCountForObject");
}

uint64_t OldSchoolSynthWrapper::getExportedParameterCount() {
  return countFrom("getExportedParameterCountForObject");
}

float OldSchoolSynthWrapper::getParameter(uint64_t index) {
  double value = 0.0;
  if (!numberFrom("getOldSchoolParameterForObject", {static_cast<double>(index + 1)}, value))
    return 0.0f;
  return static_cast<float>(value);
}

void OldSchoolSynthWrapper::setParameter(uint64_t index, float value) {
  callConverter("setOldSchoolParameterForObject", {static_cast<double>(index + 1), value}, 0);
}

float OldSchoolSynthWrapper::getStateFloat(uint64_t index) {
  return index < stateValues_.size() ? stateValues_[index] : 0.0f;
}

void OldSchoolSynthWrapper::readRequiredStateFloats() {
  if (!inner_ || !callConverter("getRequiredOldSchoolStateFloatForObject", {}, 1)) return;
  const int table = lua_gettop(state_);
  const std::size_t count = lua_istable(state_, table) ? lua_objlen(state_, table) : 0;
  if (count > 0 && lua_checkstack(state_, 4)) {
    stateValues_.assign(count, 0.0f);
    moduleIds_.assign(count, 0);
    parameterIds_.assign(count, 0);
  }
  for (std::size_t i = 0; i < stateValues_.size(); ++i) {
    lua_rawgeti(state_, table, static_cast<int>(i + 1));
    StateFloatEntry entry;
    if (resolve_state_float(state_, inner_, entry)) {
      moduleIds_[i] = entry.moduleId;
      parameterIds_[i] = entry.parameterId;
      stateValues_[i] = entry.value;
    }
    lua_settop(state_, table);
  }
  lua_settop(state_, table - 1);
}

void OldSchoolSynthWrapper::reset(float samplingRate) {
  if (!inner_) return;
  if (samplingRate != samplingRate_) {
    inner_->reset(samplingRate);
    samplingRate_ = samplingRate;
  } else {
    inner_->specialRequest(special_request::kSoftReset, nullptr, nullptr);
  }
}

bool OldSchoolSynthWrapper::process(MidiEventBuffer* inputEvents, MidiEventBuffer* outputEvents,
                                    float** inputs, float** outputs, uint64_t frames,
                                    uint64_t inputChannels, uint64_t outputChannels,
                                    const HostTimeInfo* timeInfo) {
  if (!inner_) return ZubDSPInterface::process(inputEvents, outputEvents, inputs, outputs, frames,
                                               inputChannels, outputChannels, timeInfo);
  ScriptAudioThreadScope audioThread;
  const bool answer = inner_->process(inputEvents, outputEvents, inputs, outputs, frames,
                                      inputChannels, outputChannels, timeInfo);
  takeReportedValues();
  stepCollector(frames);
  return answer;
}

// A step once a default block's worth of frames has played, or sooner when the scripts' memory
// has grown since the last one, so garbage stays as bounded as with a step every block.
void OldSchoolSynthWrapper::stepCollector(uint64_t frames) {
  if (!state_) return;
  framesSinceStep_ += frames;
  const int kilobytes = lua_gc(state_, LUA_GCCOUNT, 0);
  if (framesSinceStep_ < kCollectorStepFrames && kilobytes <= kilobytesAtStep_) return;
  step_script_collector(state_);
  framesSinceStep_ = 0;
  kilobytesAtStep_ = lua_gc(state_, LUA_GCCOUNT, 0);
}

void OldSchoolSynthWrapper::takeReportedValues() {
  const GuiReport* reports = nullptr;
  const int count = inner_->specialRequest(special_request::kReportedValues, &reports, nullptr);
  if (count <= 0 || !reports) return;
  for (int r = 0; r < count; ++r) {
    for (std::size_t j = 0; j < stateValues_.size(); ++j) {
      if (moduleIds_[j] == reports[r].moduleId && parameterIds_[j] == reports[r].index) {
        stateValues_[j] = reports[r].value;
        break;
      }
    }
  }
}

int OldSchoolSynthWrapper::specialRequest(int code, void* data, uint64_t* size) {
  if (code == special_request::kRegisterScriptLibrary && data) {
    call_protected(static_cast<lua_State*>(data), register_old_school_library, this);
    return 0;
  }
  return inner_ ? inner_->specialRequest(code, data, size) : 0;
}
