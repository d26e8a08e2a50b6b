// The script-run module and its buffer type. The buffers are full userdata of their own
// metatable, bound to their port only while the module's process runs, and every sample index is
// checked, so a script can reach no memory but its module's port buffers.
#include "script/synth/script_run_module.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "platform/numbers.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/synth/lua_synth_interface.h"
#include "script/synth/synth_graph_lib.h"
#include "script/runtime/script_natives.h"

namespace {

// --- the buffer type ---

struct t_script_buffer {
  float* samples;  // the port's kMaxBlockFrames samples; null outside the module's process
};

t_script_buffer* check_buffer(lua_State* state, int index) {
  return static_cast<t_script_buffer*>(luaL_checkudata(state, index, kBufferTypeName));
}

float* bound_samples(lua_State* state, int index) {
  t_script_buffer* buffer = check_buffer(state, index);
  if (!buffer->samples) luaL_error(state, "Buffer is not bound to a port");
  return buffer->samples;
}

// Sample i (from 1) of a buffer, as an offset; raises outside 1..kMaxBlockFrames.
int sample_offset(lua_State* state, int index) {
  const lua_Number i = luaL_checknumber(state, index);
  if (!(i >= 1 && i < kMaxBlockFrames + 1))
    luaL_error(state, "Buffer index out of range: %f", i);
  return static_cast<int>(i) - 1;
}

float number_argument(lua_State* state, int index, lua_Number fallback) {
  return static_cast<float>(luaL_optnumber(state, index, fallback));
}

int buffer_add(lua_State* state) {
  float* samples = bound_samples(state, 1);
  if (lua_type(state, 2) == LUA_TNUMBER) {
    const float value = number_argument(state, 2, 0);
    for (int k = 0; k < kMaxBlockFrames; ++k) samples[k] += value;
    return 0;
  }
  const float* other = bound_samples(state, 2);
  const float factor = number_argument(state, 3, 1);
  for (int k = 0; k < kMaxBlockFrames; ++k) samples[k] += other[k] * factor;
  return 0;
}

int buffer_init(lua_State* state) {
  float* samples = bound_samples(state, 1);
  std::fill(samples, samples + kMaxBlockFrames, number_argument(state, 2, 0));
  return 0;
}

int buffer_copy(lua_State* state) {
  float* samples = bound_samples(state, 1);
  const float* other = bound_samples(state, 2);
  std::memmove(samples, other, kMaxBlockFrames * sizeof(float));
  return 0;
}

int buffer_multiply(lua_State* state) {
  float* samples = bound_samples(state, 1);
  if (lua_type(state, 2) == LUA_TNUMBER) {
    const float value = number_argument(state, 2, 1);
    for (int k = 0; k < kMaxBlockFrames; ++k) samples[k] *= value;
    return 0;
  }
  const float* other = bound_samples(state, 2);
  for (int k = 0; k < kMaxBlockFrames; ++k) samples[k] *= other[k];
  return 0;
}

const luaL_Reg kBufferMethods[] = {{"Add", guarded_native<buffer_add>},
                                   {"Init", guarded_native<buffer_init>},
                                   {"Copy", guarded_native<buffer_copy>},
                                   {"Multiply", guarded_native<buffer_multiply>},
                                   {nullptr, nullptr}};

// The methods table is the closure's upvalue, so a method lookup makes no new function.
int buffer_index(lua_State* state) {
  check_buffer(state, 1);
  if (lua_type(state, 2) == LUA_TSTRING) {
    lua_pushvalue(state, 2);
    lua_rawget(state, lua_upvalueindex(1));
    if (!lua_isnil(state, -1)) return 1;
    return luaL_error(state, "Unknown buffer method: %s", lua_tostring(state, 2));
  }
  const float* samples = bound_samples(state, 1);
  lua_pushnumber(state, samples[sample_offset(state, 2)]);
  return 1;
}

int buffer_new_index(lua_State* state) {
  float* samples = bound_samples(state, 1);
  const int offset = sample_offset(state, 2);
  samples[offset] = static_cast<float>(luaL_checknumber(state, 3));
  return 0;
}

// The buffer at the index when it is one of ours, else null; never raises.
t_script_buffer* test_buffer(lua_State* state, int index) {
  void* data = lua_touserdata(state, index);
  if (!data || !lua_getmetatable(state, index)) return nullptr;
  luaL_getmetatable(state, kBufferTypeName);
  const bool ours = lua_rawequal(state, -1, -2);
  lua_pop(state, 2);
  return ours ? static_cast<t_script_buffer*>(data) : nullptr;
}

// --- the record ---

// Parameter values kept for the state text; more ids than this are set but not saved.
constexpr int kCachedValues = 256;

struct CachedValue {
  int32_t id;
  float value;
};

struct ScriptRunRecord : ModuleRecord {
  float rate;
  int blockSize;
  lua_State* script;
  // A script its block's deadline stopped is not called again: the module plays silence.
  bool stopped;
  int cachedCount;
  CachedValue cached[kCachedValues];  // ascending ids
};

thread_local lua_State* t_admitted = nullptr;

// Pushes registry[table][name] and answers whether it has the type. Raw reads only: no
// metamethod of the script's can raise here, outside protected mode.
bool push_entry(lua_State* state, const char* table, const char* name, int type) {
  lua_getfield(state, LUA_REGISTRYINDEX, table);
  if (!lua_istable(state, -1)) return false;
  lua_pushstring(state, name);
  lua_rawget(state, -2);
  lua_remove(state, -2);
  return lua_type(state, -1) == type;
}

void bind_buffers(lua_State* state, int table, const ModuleRecord* record, int first, int count,
                  bool bound) {
  for (int n = 1; n <= count; ++n) {
    lua_rawgeti(state, table, n);
    if (t_script_buffer* buffer = test_buffer(state, -1))
      buffer->samples = bound ? module_port_buffer(record, first, n, count) : nullptr;
    lua_pop(state, 1);
  }
}

void bind_ports(lua_State* state, int top, const ModuleRecord* record, bool bound) {
  bind_buffers(state, top + 1, record, 0, record->input_count, bound);
  bind_buffers(state, top + 2, record, record->input_count, record->output_count, bound);
}

void silence_outputs(const ModuleRecord* record, int frames) {
  for (int n = 1; n <= record->output_count; ++n)
    if (float* samples = module_output_buffer(record, n)) std::fill_n(samples, frames, 0.0f);
}

// A script's buffer calls write the port's whole buffer, past the frames of any block: the graph's
// reset zeroes its signals only as far as blocks reached, so the record zeroes its own ports.
void reset_script_run(ModuleRecord* record) {
  const int ports = record->input_count + record->output_count;
  for (int n = 1; n <= ports; ++n)
    if (float* samples = module_port_buffer(record, 0, n, ports))
      std::fill_n(samples, kMaxBlockFrames, 0.0f);
}

// The module's script function, called with its arguments pushed, within the deadline of the
// host's call that runs the block (a block budget of its own outside one); a stop is the record's
// for good, and told once. False, with nothing called, when the deadline was spent before the
// module's turn: the module sits that block out.
bool call_module_script(ScriptRunRecord& record, int argument_count, int result_count,
                        bool* ran = nullptr) {
  if (ran) *ran = false;
  const ScriptSharedBudget* deadline = ScriptCallDeadline::open();
  if (deadline && deadline->spent()) return false;
  bool stopped = false;
  const int code = call_script_within(record.script, argument_count, result_count,
                                      kScriptBlockBudgetSeconds, &stopped);
  if (stopped && !record.stopped) offer_script_stop(record.script, lua_tostring(record.script, -1));
  record.stopped = record.stopped || stopped;
  if (ran) *ran = code == 0;
  return true;
}

void process_script_run(ModuleRecord* head, int frames) {
  auto* record = static_cast<ScriptRunRecord*>(head);
  lua_State* state = record->script;
  frames = std::clamp(frames, 0, kMaxBlockFrames);
  if (record->stopped) return silence_outputs(head, frames);
  if (!lua_checkstack(state, 8)) return;
  const int top = lua_gettop(state);
  const bool ready = push_entry(state, kModuleInputsTable, head->name, LUA_TTABLE) &&
                     push_entry(state, kModuleOutputsTable, head->name, LUA_TTABLE) &&
                     push_entry(state, kModuleProcessTable, head->name, LUA_TFUNCTION);
  if (ready) {
    bind_ports(state, top, head, true);
    lua_pushinteger(state, frames);
    lua_pushvalue(state, top + 1);
    lua_pushvalue(state, top + 2);
    // The result and any error are dropped.
    const bool called = call_module_script(*record, 3, 1);
    bind_ports(state, top, head, false);
    if (!called) silence_outputs(head, frames);
  }
  lua_settop(state, top);
  if (record->stopped) silence_outputs(head, frames);
}

void cache_value(ScriptRunRecord& record, int32_t id, float value) {
  CachedValue* end = record.cached + record.cachedCount;
  CachedValue* at = std::lower_bound(record.cached, end, id,
                                     [](const CachedValue& entry, int32_t key) {
                                       return entry.id < key;
                                     });
  if (at != end && at->id == id) {
    at->value = value;
    return;
  }
  if (record.cachedCount == kCachedValues) return;
  std::move_backward(at, end, end + 1);
  *at = {id, value};
  ++record.cachedCount;
}

// Integer and float messages reach the script; other kinds (a physical value, a text) have no
// script call and are not taken.
int set_script_run_parameter(ModuleRecord* head, t_parameter_message* message) {
  auto* record = static_cast<ScriptRunRecord*>(head);
  float value = 0;
  if (!message_number(message, value) || !std::isfinite(value)) return 0;
  lua_State* state = record->script;
  if (record->stopped || !lua_checkstack(state, 8)) return 0;
  const int top = lua_gettop(state);
  int answer = 0;
  if (push_entry(state, kModuleSetTable, head->name, LUA_TFUNCTION)) {
    cache_value(*record, message->parameter_id, value);
    lua_pushinteger(state, message->parameter_id);
    if (message->kind == kMessageMidiInt) lua_pushinteger(state, message->value.as_int);
    else lua_pushnumber(state, value);
    call_module_script(*record, 2, 1);  // a failed set counts as done
    answer = 1;
  }
  lua_settop(state, top);
  return answer;
}

int get_script_run_parameter(ModuleRecord* head, int parameter_id, t_parameter_message* message) {
  auto* record = static_cast<ScriptRunRecord*>(head);
  lua_State* state = record->script;
  if (record->stopped || !lua_checkstack(state, 8)) return 1;
  const int top = lua_gettop(state);
  int answer = 1;
  if (push_entry(state, kModuleGetTable, head->name, LUA_TFUNCTION)) {
    lua_pushinteger(state, parameter_id);
    bool ran = false;
    call_module_script(*record, 1, 1, &ran);
    if (ran && lua_type(state, -1) == LUA_TNUMBER &&
        number_fits_float(lua_tonumber(state, -1))) {
      message_fill_midi_float(head, parameter_id, static_cast<float>(lua_tonumber(state, -1)),
                              message);
      answer = 0;
    }
  }
  lua_settop(state, top);
  return answer;
}

int save_script_run_state(ModuleRecord* head, std::ostream& stream, const char* indentation) {
  const auto* record = static_cast<ScriptRunRecord*>(head);
  for (int i = 0; i < record->cachedCount; ++i)
    stream << indentation << ' ' << record->cached[i].id << ' '
           << number_text(record->cached[i].value) << '\n';
  return 0;
}

// Each saved pair goes through the module's own set, so the script sees every restored value;
// a pair that is no id and finite value is skipped.
int load_script_run_state(ModuleRecord* head, std::istream& stream) {
  return state_read_pairs(stream, [head](const std::string& idText, const std::string& valueText) {
    double id = 0;
    float value = 0;
    if (!number_parse_whole(idText.c_str(), id) || id != std::floor(id) || id < INT32_MIN ||
        id > INT32_MAX || !number_parse_finite(valueText.c_str(), value))
      return;
    t_parameter_message message{};
    message.kind = kMessageMidiFloat;
    message.parameter_id = static_cast<int32_t>(id);
    message.module_id = head->module_id;
    message.value.as_float = value;
    head->set_parameter(head, &message);
  });
}

std::string pointer_text(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

}  // namespace

ScriptStateAdmission::ScriptStateAdmission(lua_State* state) : previous_(t_admitted) {
  t_admitted = state;
}

ScriptStateAdmission::~ScriptStateAdmission() { t_admitted = previous_; }

ModuleRecord* create_script_run_module(const char* creation_text) {
  std::istringstream stream = creation_text_stream(creation_text);
  float rate = 0;
  int blockSize = 0, inputs = 0, outputs = 0;
  std::string pointer, word, name;
  if (!(stream >> rate >> blockSize >> inputs >> outputs >> pointer >> word) ||
      !creation_rate_supported(rate) || inputs < 0 || outputs < 0 ||
      inputs > kMaxScriptRunPorts || outputs > kMaxScriptRunPorts ||
      !creation_name_of(word, name))
    return nullptr;
  // Only the state of the addLua call that is running: any other pointer is refused unread.
  if (!t_admitted || pointer != pointer_text(t_admitted)) return nullptr;
  auto* record = create_module_record<ScriptRunRecord>(inputs, outputs);
  if (!record) return nullptr;
  record->rate = rate;
  record->blockSize = blockSize;
  record->stopped = false;
  record->script = t_admitted;
  record->process = process_script_run;
  record->reset = reset_script_run;
  record->set_parameter = set_script_run_parameter;
  record->get_parameter = get_script_run_parameter;
  record->save_state = save_script_run_state;
  record->load_state = load_script_run_state;
  module_set_names(record, kScriptRunTypeKey, name);
  return record;
}

void fill_buffer_metatable(lua_State* state) {
  lua_newtable(state);
  for (const luaL_Reg* method = kBufferMethods; method->name; ++method) {
    lua_pushcfunction(state, method->func);
    lua_setfield(state, -2, method->name);
  }
  lua_pushcclosure(state, buffer_index, 1);
  lua_setfield(state, -2, "__index");
  lua_pushcfunction(state, buffer_new_index);
  lua_setfield(state, -2, "__newindex");
}

void push_buffer_table(lua_State* state, int count) {
  lua_createtable(state, count, 0);
  for (int n = 1; n <= count; ++n) {
    auto* buffer = static_cast<t_script_buffer*>(lua_newuserdata(state, sizeof(t_script_buffer)));
    buffer->samples = nullptr;
    if (luaL_newmetatable(state, kBufferTypeName)) {
      fill_buffer_metatable(state);
      seal_script_state(state);
    }
    lua_setmetatable(state, -2);
    lua_rawseti(state, -2, n);
  }
}
