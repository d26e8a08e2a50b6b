// The synth, host and controller libraries. Functions that raise a script error hold no object with a
// destructor at that point: the error unwinds past them.
#include "plugin/script_libraries.h"

#include <cstdio>
#include <cstring>

#include "platform/debug_sink.h"
#include "plugin/gui_communication.h"
#include "plugin/injected_midi_ring.h"
#include "plugin/midi_controller_map.h"
#include "plugin/parameter_storage.h"
#include "plugin/synth_controller_host.h"
#include "script/runtime/lua_support.h"
#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_state.h"
#include "script/synth/zub_dsp_interface.h"

namespace {

// Keys into the Lua registry, which script code does not see as a global. open_host fills the
// first; store_editor_wiring fills the other two and also clears them. The pointers stay light
// userdata, so Lua never frees what they point at.
const char kHostInstanceKey[] = "HostInstance";
const char kParameterControllerKey[] = "ZubParameterControllerInterfaceInstance";
const char kEditorEndKey[] = "ZubGUICommunicationInterfaceInstance";
// First byte of a message from injectMIDISpecial. The script gives no status there: its two
// integers follow this byte and its third argument travels beside them as a float.
constexpr int kSpecialStatus = 0xF0;
// The most a script may let the engine write into its copy of a request's text: 16 times the
// state text room of the old-school wrapper.
constexpr lua_Integer kLongestRequestData = lua_Integer{64} << 20;

// The cast is unchecked and the callers use the result without a null test, so the synth functions
// may run only in a state whose owner record is a SynthControllerHost.
SynthControllerHost* host_of(lua_State* state) {
  return static_cast<SynthControllerHost*>(get_script_state_owner(state));
}

// 1-based script index to 0-based; 0 counts as 1. Negative numbers give an index past any end.
uint64_t parameter_index(lua_Integer number) {
  if (number == 0) number = 1;
  // So 1 gives 0, 0 also gives 0, 5 gives 4 and -3 gives UINT64_MAX. That last value fails an
  // "index < count" test for whatever count, so callers with such a test need none for the sign.
  return number < 0 ? UINT64_MAX : static_cast<uint64_t>(number - 1);
}

uint64_t checked_parameter(lua_State* state, int argument) {
  return parameter_index(check_script_integer(state, argument));
}

// Takes an inclusive 1-based range, both ends optional: with no arguments the range is 1 to the
// parameter count.
int synth_refresh_parameters(lua_State* state) {
  SynthControllerHost* host = host_of(state);
  const uint64_t count = host->parameterCount();
  const lua_Integer first = lua_gettop(state) >= 1 ? to_script_integer(state, 1) : 1;
  const lua_Integer last = lua_gettop(state) >= 2 ? to_script_integer(state, 2) : 0;
  // An engine without parameters must leave here: end would be 0 below, and end - 1 would wrap to
  // the largest uint64_t.
  if (first <= 0 || count == 0) return 0;
  // A missing, zero or negative last means "to the end", and one past the end is cut to it. With
  // 100 parameters, refreshParameters(10, 500) gives end = 100 and asks the host for 9 to 99, both
  // included.
  const uint64_t end = last <= 0 || static_cast<uint64_t>(last) > count ? count : last;
  host->refresh(static_cast<uint64_t>(first) - 1, end - 1);
  count_script_wait(state);
  return 0;
}

int synth_timestamp(lua_State* state) {
  lua_pushnumber(state, host_of(state)->now());
  return 1;
}

int synth_reset(lua_State* state) {
  host_of(state)->resetEngine();
  count_script_wait(state);
  return 0;
}

int synth_get_parameter(lua_State* state) {
  // The last argument is the one read, so synth.getParameter(5) and synth:getParameter(5) give the
  // same parameter although the second passes the table first. Without arguments, position 1 is
  // checked and found missing.
  const int argument = lua_gettop(state) > 0 ? lua_gettop(state) : 1;
  const uint64_t index = checked_parameter(state, argument);
  float value = 0.0f;
  // When the host has no value for the index the function returns nothing, which a script's
  // assignment sees as nil, not as 0.
  if (!host_of(state)->getValue(index, value)) return 0;
  lua_pushnumber(state, value);
  return 1;
}

// Shared by the two setters, which differ in whether the parameter controller is suppressed during
// the write. A missing third argument counts as false for immediate.
int set_parameter(lua_State* state, bool quiet) {
  const uint64_t index = checked_parameter(state, 1);
  const float value = static_cast<float>(luaL_checknumber(state, 2));
  const bool immediate = lua_toboolean(state, 3);
  SynthControllerHost* host = host_of(state);
  // The guard has a destructor, so the argument checks must stay above it: a script error raised
  // while it lives would skip its release. It covers setValue and ends with the function.
  ParameterSuppressionGuard guard(quiet ? host->parameterController() : nullptr);
  host->setValue(index, value, immediate);
  return 0;
}

int synth_set_parameter(lua_State* state) { return set_parameter(state, false); }

int synth_set_parameter_without_automation(lua_State* state) { return set_parameter(state, true); }

int synth_begin_parameter_change(lua_State* state) {
  const uint64_t index = checked_parameter(state, 1);
  SynthControllerHost* host = host_of(state);
  // The index is 0-based, so the last one accepted is hostVisibleCount() - 1. Parameters beyond
  // it, negative numbers and a host without a controller are passed over silently.
  if (index < host->hostVisibleCount() && host->parameterController())
    host->parameterController()->beginEdit(index);
  return 0;
}

int synth_end_parameter_change(lua_State* state) {
  // Converted with to_script_integer, where the begin call uses the checking variant; the same
  // visible-range test then decides whether the edit is ended.
  const uint64_t index = parameter_index(to_script_integer(state, 1));
  SynthControllerHost* host = host_of(state);
  if (index < host->hostVisibleCount() && host->parameterController())
    host->parameterController()->endEdit(index);
  return 0;
}

int synth_get_dsp_atomic_slot(lua_State* state) {
  // With an argument count other than one the answer is 0, so the script receives a number either
  // way.
  const float value = lua_gettop(state) == 1
                          ? host_of(state)->slot(to_script_int(state, 1))
                          : 0.0f;
  lua_pushnumber(state, value);
  return 1;
}

int synth_set_dsp_atomic_slot(lua_State* state) {
  if (lua_gettop(state) != 2) return 0;
  // Slot numbers are used as given, from 0, without the shift parameter_index makes. The range is
  // tested before the cast to int: where lua_Integer has 64 bits, 4294967296 would otherwise
  // narrow to slot 0.
  const lua_Integer index = to_script_integer(state, 1);
  if (index >= 0 && index < SynthControllerHost::kSlotCount)
    host_of(state)->setSlot(static_cast<int>(index), static_cast<float>(lua_tonumber(state, 2)));
  return 0;
}

// Its argument was checked as an integer before any message was written.
uint32_t byte_argument(lua_State* state, int argument) {
  return static_cast<uint32_t>(to_script_integer(state, argument));
}

// One message per full group of four arguments; every argument is checked before any is written:
// the status and data bytes (the value of a special message is none) as integers.
int inject(lua_State* state, bool special) {
  // Leftover arguments are ignored and not checked: nine arguments make two groups, and the ninth
  // is dropped.
  const int groups = lua_gettop(state) / 4;
  for (int argument = 1; argument <= groups * 4; ++argument) {
    // Place in the group: 0 and 1 are integers, 2 is an integer or the special message's float,
    // and 3 is the time. Argument 7, for instance, is place 2 of the second group.
    const int place = (argument - 1) % 4;
    if (place < 2 || (place == 2 && !special)) check_script_integer(state, argument);
    else luaL_checknumber(state, argument);
  }
  InjectedMidiRing& ring = host_of(state)->injectedMidi();
  // Room is asked for the whole batch at once, so when it is refused no message of the call is
  // written. The script gets no sign of that.
  if (groups == 0 || !ring.reserve(groups)) return 0;
  for (int k = 0; k < groups; ++k) {
    // Lua arguments count from 1: group k = 1 has base 5, so it reads arguments 5, 6 and 7 and
    // takes its time from 8.
    const int base = 4 * k + 1;
    const uint32_t a = byte_argument(state, base);
    const uint32_t b = byte_argument(state, base + 1);
    const double time = lua_tonumber(state, base + 3);
    if (special) {
      ring.write(k, InjectedMidiRing::pack(kSpecialStatus, a, b), time,
                 static_cast<float>(lua_tonumber(state, base + 2)));
    } else {
      ring.write(k, InjectedMidiRing::pack(a, b, byte_argument(state, base + 2)), time, 0.0f);
    }
  }
  // Must follow the last write, with the same count that was reserved, so that the batch is handed
  // over complete.
  ring.publish(groups);
  return 0;
}

int synth_inject_midi(lua_State* state) { return inject(state, false); }

int synth_inject_midi_special(lua_State* state) { return inject(state, true); }

int synth_skip_injected_midi(lua_State* state) {
  host_of(state)->injectedMidi().skip();
  return 0;
}

int synth_get_sampling_rate(lua_State* state) {
  lua_pushnumber(state, host_of(state)->samplingRate());
  return 1;
}

int synth_is_in_safe_context(lua_State* state) {
  lua_pushboolean(state, host_of(state)->inSafeContext());
  return 1;
}

int synth_enable_midi_links(lua_State* state) {
  // The links are enabled before the script's table is looked up, so they stay enabled even when
  // the script has replaced the global synth with something that is no table; just the
  // midiMapController field is then not set.
  MidiControllerMap* map = host_of(state)->enableMidiLinks();
  lua_getglobal(state, "synth");
  if (!lua_istable(state, -1)) return 0;
  push_midi_map(state, map);
  lua_setfield(state, -2, "midiMapController");
  return 0;
}

int synth_get_synth_state_float(lua_State* state) {
  const int index = check_script_int(state, 1);
  SynthControllerHost* host = host_of(state);
  const auto count = static_cast<int>(host->stateFloatCount());
  // Raises an error where getParameter would return nothing. With a count of 0 every index is
  // refused, and past this test index - 1 cannot be negative.
  if (index < 1 || index > count)
    return luaL_error(state, "Bad synth state index: %d, should be between 1 and %d", index,
                      count);
  lua_pushnumber(state, host->stateFloat(static_cast<uint64_t>(index - 1)));
  return 1;
}

int synth_debug_print(lua_State* state) {
  // Taken before the loop, since the loop pushes values of its own and the top would move.
  const int count = lua_gettop(state);
  for (int argument = 1; argument <= count; ++argument) {
    lua_getglobal(state, "tostring");
    lua_pushvalue(state, argument);
    // Protected, so a failing __tostring or an overwritten global tostring does not end the
    // script: the error message takes the place of the result and is printed instead. Either way
    // one value is left, which the pop below removes.
    lua_pcall(state, 1, 1, 0);
    const char* text = lua_tostring(state, -1);
    // The text belongs to the Lua value on the stack, so it must be used before the pop. It is
    // null when the result is neither a string nor a number, and then prints as nothing.
    debug_output(text ? text : "");
    lua_pop(state, 1);
  }
  debug_output("\n");
  return 0;
}

int synth_set_soft_clipping(lua_State* state) {
  host_of(state)->setSoftClipping(lua_toboolean(state, 1));
  return 0;
}

// Codes whose data is a native record, pointer or state: a script cannot supply one, and bytes
// it passes must never be read as an address.
bool takes_native_data(int code) {
  // A code that is not listed goes on to the engine, so a new request whose data is a native
  // record has to be added here.
  switch (code) {
    case special_request::kSetModuleParameter:
    case special_request::kGetModuleParameter:
    case special_request::kFindParameter:
    case special_request::kParameterScaleNote:
    case special_request::kReportedValues:
    case special_request::kRegisterScriptLibrary:
    case special_request::kRegisterSubSynthType:
    case special_request::kBindGraphLibrary:
      return true;
    default:
      return false;
  }
}

uint64_t request_size(lua_State* state, int argument) {
  const lua_Integer size = check_script_integer(state, argument);
  // The limit is 67108864 bytes, small enough for the int in the message and for the "+ 1" in
  // synth_special_request. The message is built as a Lua string, so nothing leaks when
  // luaL_argerror unwinds; that call does not return.
  if (size < 0 || size > kLongestRequestData)
    luaL_argerror(state, argument, lua_pushfstring(state, "size must be 0 to %d",
                                                   static_cast<int>(kLongestRequestData)));
  return static_cast<uint64_t>(size);
}

// Refused, as the engine refuses what it cannot do: the script's test for -1 goes on.
int refuse_native_request(lua_State* state, int code) {
  char line[96];
  std::snprintf(line, sizeof line,
                "synth.specialRequest: request %d takes native data, not a script's: -1\n", code);
  debug_output(line);
  lua_pushinteger(state, -1);
  return 1;
}

// The engine may write up to the given size into the text (saving state does): it gets a
// writable copy of at least that many bytes, owned by the script state's collector.
int synth_special_request(lua_State* state) {
  const int code = check_script_int(state, 1);
  const char* text = nullptr;
  size_t length = 0;
  // Arguments are checked before the code is refused, so a wrong type raises a script error even
  // for a request that would be answered with -1.
  if (!lua_isnoneornil(state, 2)) text = luaL_checklstring(state, 2, &length);
  // lua_isnumber also accepts a string that reads as a number. Anything else counts as no size,
  // and the engine then gets a null size pointer instead of 0.
  const bool sized = lua_isnumber(state, 3) != 0;
  uint64_t size = sized ? request_size(state, 3) : 0;
  if (takes_native_data(code)) return refuse_native_request(state, code);
  char* data = nullptr;
  if (text) {
    // The larger of the size and the text length, plus a closing zero. For "abc", size 10 gives 11
    // bytes, while size 2 or no size gives 4, so the copy below always fits.
    const size_t room = size > length ? static_cast<size_t>(size) + 1 : length + 1;
    // Lua strings must not be changed in place, hence the copy. The userdata stays on the stack
    // during the engine's call, which keeps the collector from freeing it.
    data = static_cast<char*>(lua_newuserdata(state, room));
    // New userdata is not cleared by Lua; zeroing it ends the text and leaves no stray bytes in
    // the room behind it.
    std::memset(data, 0, room);
    std::memcpy(data, text, length);
  }
  // The engine may write to both data and size, but the script gets back just the integer answer.
  // Without a text, data is null even when a size was given.
  const int answer = host_of(state)->specialRequest(code, data, sized ? &size : nullptr);
  count_script_wait(state);
  lua_pushinteger(state, answer);
  return 1;
}

const luaL_Reg kSynthFunctions[] = {
    {"refreshParameters", synth_refresh_parameters},
    {"timestamp", synth_timestamp},
    {"reset", synth_reset},
    {"getParameter", synth_get_parameter},
    {"setParameter", synth_set_parameter},
    {"setParameterWithoutAutomation", synth_set_parameter_without_automation},
    {"beginParameterChange", synth_begin_parameter_change},
    {"endParameterChange", synth_end_parameter_change},
    {"getDSPAtomicSlot", synth_get_dsp_atomic_slot},
    {"setDSPAtomicSlot", synth_set_dsp_atomic_slot},
    {"injectMIDI", synth_inject_midi},
    {"injectMIDISpecial", synth_inject_midi_special},
    {"skipInjectedMIDI", synth_skip_injected_midi},
    {"getSamplingRate", synth_get_sampling_rate},
    {"isInSafeContext", synth_is_in_safe_context},
    {"enableMIDILinks", synth_enable_midi_links},
    {"getSynthStateFloat", synth_get_synth_state_float},
    {"debugPrint", synth_debug_print},
    {"setSoftClipping", synth_set_soft_clipping},
    {"specialRequest", synth_special_request},
    {nullptr, nullptr}};

int open_synth(lua_State* state) {
  // Points at the parameter of register_synth_library, which lives just for the protected call, so
  // the number is copied into the table and the pointer is not kept.
  const auto* count = static_cast<const uint64_t*>(lua_touserdata(state, 1));
  luaL_register(state, "synth", kSynthFunctions);
  lua_pushinteger(state, static_cast<lua_Integer>(*count));
  lua_setfield(state, -2, "parameterCount");
  // Comes last, once the table has its functions and parameterCount.
  seal_script_state(state);
  return 0;
}

int host_update_display(lua_State* state) {
  lua_getfield(state, LUA_REGISTRYINDEX, kHostInstanceKey);
  auto* plugin = static_cast<PluginHostReports*>(lua_touserdata(state, -1));
  lua_pop(state, 1);
  // A null plug-in object makes both host functions do nothing.
  if (plugin) plugin->updateDisplay();
  return 0;
}

const luaL_Reg kHostFunctions[] = {{"updateProgramName", host_update_display},
                                   {"updateParameters", host_update_display},
                                   {nullptr, nullptr}};

int open_host(lua_State* state) {
  lua_pushvalue(state, 1);
  // setfield pops the copy pushed above. The pointer itself is stored, so the plug-in object must
  // outlive the script's calls to host; no function here clears this entry.
  lua_setfield(state, LUA_REGISTRYINDEX, kHostInstanceKey);
  luaL_register(state, "host", kHostFunctions);
  seal_script_state(state);
  return 0;
}

// The registry's light userdata under key, or null (also once the editor began to close).
void* registry_object(lua_State* state, const char* key) {
  lua_getfield(state, LUA_REGISTRYINDEX, key);
  void* object = lua_touserdata(state, -1);
  lua_pop(state, 1);
  return object;
}

ZubParameterControllerInterface* gui_controller(lua_State* state) {
  return static_cast<ZubParameterControllerInterface*>(
      registry_object(state, kParameterControllerKey));
}

ZubGUICommunicationInterface* editor_end(lua_State* state) {
  return static_cast<ZubGUICommunicationInterface*>(registry_object(state, kEditorEndKey));
}

// The 0-based index of the only argument, or false with another argument count or no controller.
bool single_index(lua_State* state, ZubParameterControllerInterface*& controller,
                  uint64_t& index) {
  // Exactly one argument is accepted, so a colon call such as controller:getParameter(3), which
  // passes the table too, counts as invalid, unlike in synth.getParameter.
  controller = gui_controller(state);
  if (!controller || lua_gettop(state) != 1) return false;
  index = parameter_index(to_script_integer(state, 1));
  return true;
}

int controller_set_parameter(lua_State* state) {
  ZubParameterControllerInterface* controller = gui_controller(state);
  if (!controller || lua_gettop(state) != 2) return 0;
  controller->setParameter(parameter_index(to_script_integer(state, 1)),
                           static_cast<float>(lua_tonumber(state, 2)));
  return 0;
}

int controller_get_parameter(lua_State* state) {
  ZubParameterControllerInterface* controller = nullptr;
  uint64_t index = 0;
  const bool valid = single_index(state, controller, index);
  // An invalid call still pushes a number, 0, so a script can calculate with the result after the
  // editor's wiring is gone.
  lua_pushnumber(state, valid ? controller->getParameter(index) : 0.0f);
  return 1;
}

int controller_begin_parameter_change(lua_State* state) {
  ZubParameterControllerInterface* controller = nullptr;
  uint64_t index = 0;
  if (single_index(state, controller, index)) controller->beginEdit(index);
  return 0;
}

int controller_end_parameter_change(lua_State* state) {
  ZubParameterControllerInterface* controller = nullptr;
  uint64_t index = 0;
  if (single_index(state, controller, index)) controller->endEdit(index);
  return 0;
}

int controller_sync_parameters(lua_State* state) {
  if (ZubParameterControllerInterface* controller = gui_controller(state))
    controller->syncToListener();
  return 0;
}

int controller_send(lua_State* state) {
  send_script_bytes(state, 1, editor_end(state));
  return 0;
}

int controller_check_for_incoming_messages(lua_State* state) {
  if (ZubGUICommunicationInterface* end = editor_end(state)) end->receive();
  return 0;
}

const luaL_Reg kControllerFunctions[] = {
    {"setParameter", controller_set_parameter},
    {"getParameter", controller_get_parameter},
    {"beginParameterChange", controller_begin_parameter_change},
    {"endParameterChange", controller_end_parameter_change},
    {"syncParameters", controller_sync_parameters},
    {"send", controller_send},
    {"checkForIncomingMessages", controller_check_for_incoming_messages},
    {nullptr, nullptr}};

// Carries two pointers through the single argument of a protected call. It sits on the caller's
// stack; store_editor_wiring copies the pointers out before that call returns.
struct EditorWiring {
  ZubParameterControllerInterface* controller;
  ZubGUICommunicationInterface* end;
};

// Serves both to set and to clear the wiring: a null pointer is stored as nil, which removes the
// registry entry, and registry_object then gives null. Each push is taken by its setfield, so the
// stack ends as it began.
int store_editor_wiring(lua_State* state) {
  const auto* wiring = static_cast<const EditorWiring*>(lua_touserdata(state, 1));
  if (wiring->controller) lua_pushlightuserdata(state, wiring->controller);
  else lua_pushnil(state);
  lua_setfield(state, LUA_REGISTRYINDEX, kParameterControllerKey);
  if (wiring->end) lua_pushlightuserdata(state, wiring->end);
  else lua_pushnil(state);
  lua_setfield(state, LUA_REGISTRYINDEX, kEditorEndKey);
  return 0;
}

int open_controller(lua_State* state) {
  store_editor_wiring(state);
  luaL_register(state, "controller", kControllerFunctions);
  seal_script_state(state);
  return 0;
}

}  // namespace

void register_controller_library(lua_State* state, ZubParameterControllerInterface* controller,
                                 ZubGUICommunicationInterface* editorEnd,
                                 ScriptFailures* failures) {
  EditorWiring wiring{controller, editorEnd};
  // The library has to be in place before initParameters runs, as that callback may already use
  // controller functions.
  call_native_protected(state, open_controller, &wiring);
  // Stands in when the caller passed no failures object: the callback's error is then noted here
  // and dropped on return.
  ScriptFailures ignored;
  call_script_function_noting(state, "initParameters", "callbacks", failures ? *failures : ignored);
}

void unregister_controller_library(lua_State* state) {
  EditorWiring none{nullptr, nullptr};
  // Just the two registry entries go. The controller table and any references the script holds to
  // its functions remain, and they look the pointers up anew at each call. This must run before
  // either object is freed.
  call_native_protected(state, store_editor_wiring, &none);
}

void register_synth_library(lua_State* state, uint64_t parameterCount) {
  call_native_protected(state, open_synth, &parameterCount);
}

void register_host_library(lua_State* state, PluginHostReports* plugin) {
  call_native_protected(state, open_host, plugin);
}
