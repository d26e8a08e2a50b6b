// The message rings, the two ends, the controller script's listener and its library.
#include "plugin/gui_communication.h"

#include <vector>

#include "script/runtime/script_capabilities.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_state.h"

namespace {

// Carries byte strings between two ends that never call each other: a sender copies its text into
// a ring slot, and the other side collects it when it calls receive, which passes each copy to
// that end's listener. For the controller script the listener enters Lua through a protected call,
// and script_send is the way back out. Both pointers the script side needs sit in the Lua
// registry, so registration must come first, and unregistration finds there the listener it has to
// delete.
const char kEndKey[] = "ZubGUICommunicationInterface";
const char kListenerKey[] = "ZubGUIMessageListener";

// lua_cpcall hands over a single pointer, so bytes and length travel together; the struct lives on
// the caller's stack for the length of the call.
struct ScriptMessage {
  const void* bytes;
  size_t length;
};

// Runs inside lua_cpcall, so an error from the script, or from making the string, returns there as
// a status instead of unwinding through the plug-in.
int call_dispatch(lua_State* state) {
  const auto* message = static_cast<const ScriptMessage*>(lua_touserdata(state, 1));
  if (!push_script_function(state, "dispatchGUIMessage", "callbacks")) return 0;
  lua_pushlstring(state, static_cast<const char*>(message->bytes), message->length);
  lua_call(state, 1, 0);
  return 0;
}

// Gives null once the entry is cleared, since lua_touserdata returns null for nil; a later send
// then does nothing.
void* registry_pointer(lua_State* state, const char* key) {
  lua_getfield(state, LUA_REGISTRYINDEX, key);
  void* pointer = lua_touserdata(state, -1);
  lua_pop(state, 1);
  return pointer;
}

int script_send(lua_State* state) {
  auto* end = static_cast<ZubGUICommunicationInterface*>(registry_pointer(state, kEndKey));
  if (lua_gettop(state) == 1) send_script_bytes(state, 1, end);
  return 0;
}

struct Registration {
  ZubGUICommunicationInterface* end;
  LuaGUIMessageListener* listener;
};

int register_script_side(lua_State* state) {
  const auto* registration = static_cast<const Registration*>(lua_touserdata(state, 1));
  lua_pushlightuserdata(state, registration->end);
  lua_setfield(state, LUA_REGISTRYINDEX, kEndKey);
  lua_pushlightuserdata(state, registration->listener);
  lua_setfield(state, LUA_REGISTRYINDEX, kListenerKey);
  const luaL_Reg functions[] = {{"send", script_send}, {nullptr, nullptr}};
  luaL_register(state, "zubGUICommunicationInterface", functions);
  seal_script_state(state);
  return 0;
}

int clear_script_side(lua_State* state) {
  lua_pushnil(state);
  lua_setfield(state, LUA_REGISTRYINDEX, kEndKey);
  lua_pushnil(state);
  lua_setfield(state, LUA_REGISTRYINDEX, kListenerKey);
  return 0;
}

}  // namespace

GUIMessageRing::GUIMessageRing() : lock_(mutex_new()) {}

GUIMessageRing::~GUIMessageRing() { mutex_free(lock_); }

// One slot always stays free, because equal indices mean an empty ring: with read at 0 and write
// at 1023, next is 0 and the push is refused with 1023 messages unread.
bool GUIMessageRing::push(const void* bytes, size_t length) {
  mutex_lock(lock_);
  const uint32_t i = write_.load();
  const uint32_t next = (i + 1) % kSlots;
  const bool room = next != read_.load();
  if (room) {
    slots_[i].assign(static_cast<const char*>(bytes), length);
    write_.exchange(next);
  } else {
    dropped_.fetch_add(1);
  }
  mutex_unlock(lock_);
  return room;
}

template <class Deliver>
void GUIMessageRing::drain(Deliver deliver) {
  // The end is fixed before copying, so a message pushed during delivery waits for the next call.
  const uint32_t w = write_.load();
  if (w == read_.load()) return;
  std::vector<std::string> copies;
  mutex_lock(lock_);
  // The index wraps at the last slot: from 1022 to an end of 2 it copies slots 1022, 1023, 0 and
  // 1.
  for (uint32_t r = read_.load(); r != w; r = (r + 1) % kSlots) {
    copies.push_back(slots_[r]);
    read_.store((r + 1) % kSlots);
  }
  mutex_unlock(lock_);
  // Delivered after the unlock, so a slow listener does not hold up a sender, and one that pushes
  // to this same ring does not meet a lock its own thread holds.
  for (const std::string& copy : copies) deliver(copy);
}

ZubSimpleGUICommunicationEnd::ZubSimpleGUICommunicationEnd(GUIMessageRing& outgoing,
                                                           GUIMessageRing& incoming)
    : outgoing_(outgoing), incoming_(incoming) {
  incoming_.skipPending();
}

void ZubSimpleGUICommunicationEnd::send(const void* bytes, size_t length) {
  if (bytes && length > 0) outgoing_.push(bytes, length);
}

void ZubSimpleGUICommunicationEnd::receive() {
  // Without a listener the pending messages are discarded, so one attached later does not get old
  // ones.
  if (!listener) return incoming_.skipPending();
  // Read once, so the whole batch goes to the same listener, which must stay alive until the drain
  // returns.
  ZubGUIMessageListener* target = listener;
  incoming_.drain([target](const std::string& copy) { target->message(copy.data(), copy.size()); });
}

bool ZubSimpleGUICommunicationEnd::hasIncoming() {
  return incoming_.writeIndex() != incoming_.readIndex();
}

void LuaGUIMessageListener::message(const void* bytes, size_t length) {
  if (!bytes || length == 0) return;
  ScriptMessage message{bytes, length};
  mutex_lock(lock_);
  // Under the callback budget; a stop marks the state as the controller host's callbacks do.
  if (!script_state_stopped(state_)) {
    const int top = lua_gettop(state_);
    ScriptTimeBudget budget(state_, kScriptCallbackBudgetSeconds);
    if (budget.settle(lua_cpcall(state_, call_dispatch, &message), top) != 0 && budget.stopped())
      mark_script_state_stopped(state_, lua_tostring(state_, -1));
    // Drops the error text, so failed calls do not pile up on the stack; the mark above needs that
    // text and so comes first.
    lua_settop(state_, top);
  }
  mutex_unlock(lock_);
}

void register_gui_communication(ZubGUICommunicationInterface* synthEnd, lua_State* state,
                                t_mutex* controllerLock) {
  auto* listener = new LuaGUIMessageListener(state, controllerLock);
  Registration registration{synthEnd, listener};
  if (synthEnd) synthEnd->listener = listener;
  // Registration can fail halfway, with one key already set, so both keys are cleared and the end
  // forgets the listener before it is deleted.
  if (!call_native_protected(state, register_script_side, &registration)) {
    if (synthEnd) synthEnd->listener = nullptr;
    call_native_protected(state, clear_script_side, nullptr);
    delete listener;
  }
}

// The registry holds the only lasting pointer to the listener besides the end's, so it is read
// before the keys are cleared. With nothing registered the delete gets null and does nothing.
void unregister_gui_communication(ZubGUICommunicationInterface* synthEnd, lua_State* state) {
  if (synthEnd) synthEnd->listener = nullptr;
  delete static_cast<LuaGUIMessageListener*>(registry_pointer(state, kListenerKey));
  call_native_protected(state, clear_script_side, nullptr);
}

void send_script_bytes(lua_State* state, int index, ZubGUICommunicationInterface* end) {
  size_t length = 0;
  // lua_tolstring turns a number into text in place, changing the value at index; the length it
  // reports keeps zero bytes inside the text.
  const char* bytes = lua_isstring(state, index) ? lua_tolstring(state, index, &length) : nullptr;
  if (end && bytes && length > 0) end->send(bytes, length);
}
