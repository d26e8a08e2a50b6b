// The editor/controller message channel: two rings of 1024 byte strings (controller to editor and
// back), the end object of each side, and the controller script's listener that hands editor
// messages to callbacks.dispatchGUIMessage. A full ring refuses a message and counts it.
#pragma once

#include <lua.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/threads.h"

// One direction of the channel: one writer side, one reader side at a time.
class GUIMessageRing {
public:
  static constexpr uint32_t kSlots = 1024;

  GUIMessageRing();
  ~GUIMessageRing();
  GUIMessageRing(const GUIMessageRing&) = delete;
  GUIMessageRing& operator=(const GUIMessageRing&) = delete;

  // False (and one more drop) when every slot still holds an unread message.
  bool push(const void* bytes, size_t length);
  uint32_t writeIndex() const { return write_.load(); }
  uint32_t readIndex() const { return read_.load(); }
  // A new reader sees only what comes after it.
  void skipPending() { read_.store(write_.load()); }
  uint64_t droppedMessages() const { return dropped_.load(); }

  // Copies the pending messages in order and marks them read; the lock is held only for the copy.
  template <class Deliver>
  void drain(Deliver deliver);

private:
  std::atomic<uint32_t> write_{0};
  std::atomic<uint32_t> read_{0};
  std::atomic<uint64_t> dropped_{0};
  std::string slots_[kSlots];
  t_mutex* lock_;
};

class GUICommunicationBuffer;
class ZubGUICommunicationInterface;

class ZubGUIMessageListener {
public:
  virtual ~ZubGUIMessageListener() = default;
  virtual void message(const void* bytes, size_t length) = 0;
};

class GUICommunicationBuffer {
public:
  GUIMessageRing synthToGui;
  GUIMessageRing guiToSynth;
  // Recorded by the plug-in object; not owned.
  ZubGUICommunicationInterface* synthEnd = nullptr;
};

class ZubGUICommunicationInterface {
public:
  virtual ~ZubGUICommunicationInterface() { listener = nullptr; }
  virtual void send(const void* bytes, size_t length) = 0;
  // Hands the pending incoming messages to the listener.
  virtual void receive() {}
  virtual bool hasIncoming() { return false; }

  ZubGUIMessageListener* listener = nullptr;
};

// An end that writes one ring and reads the other.
class ZubSimpleGUICommunicationEnd : public ZubGUICommunicationInterface {
public:
  ZubSimpleGUICommunicationEnd(GUIMessageRing& outgoing, GUIMessageRing& incoming);
  void send(const void* bytes, size_t length) override;
  void receive() override;
  bool hasIncoming() override;

private:
  GUIMessageRing& outgoing_;
  GUIMessageRing& incoming_;
};

class ZubSimpleGUICommunicationForSynth : public ZubSimpleGUICommunicationEnd {
public:
  explicit ZubSimpleGUICommunicationForSynth(GUICommunicationBuffer& buffer)
      : ZubSimpleGUICommunicationEnd(buffer.synthToGui, buffer.guiToSynth) {}
};

class ZubSimpleGUICommunicationForGUI : public ZubSimpleGUICommunicationEnd {
public:
  explicit ZubSimpleGUICommunicationForGUI(GUICommunicationBuffer& buffer)
      : ZubSimpleGUICommunicationEnd(buffer.guiToSynth, buffer.synthToGui) {}
};

// Calls the controller script's callbacks.dispatchGUIMessage under the controller lock.
class LuaGUIMessageListener : public ZubGUIMessageListener {
public:
  LuaGUIMessageListener(lua_State* state, t_mutex* lock) : state_(state), lock_(lock) {}
  void message(const void* bytes, size_t length) override;

private:
  lua_State* state_;
  t_mutex* lock_;
};

// The controller state's side of the channel: registry entries, listener and the library
// zubGUICommunicationInterface. Registration is made once per state and undone before it closes.
void register_gui_communication(ZubGUICommunicationInterface* synthEnd, lua_State* state,
                                t_mutex* controllerLock);
void unregister_gui_communication(ZubGUICommunicationInterface* synthEnd, lua_State* state);

// Sends the script value at index (a text, or a number as its text) when it is not empty.
void send_script_bytes(lua_State* state, int index, ZubGUICommunicationInterface* end);
