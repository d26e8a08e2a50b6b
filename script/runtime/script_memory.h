// The memory cap of a script state: every state takes its memory through an allocator of ours
// that refuses what would pass the state's cap, which the script sees as Lua's own memory error
// ("not enough memory"), caught and told as any script error; the host's memory is never the
// script's to take.
#pragma once

#include <lua.hpp>

#include <algorithm>
#include <atomic>
#include <cstddef>

// The states of the host's and the framework's threads (controller, editor, the parameter
// conversions and display texts): room for any instrument's tables and images, far from a
// host's whole memory.
inline constexpr std::size_t kScriptMemoryCapBytes = std::size_t{256} << 20;
// The states that run on the audio thread (the engine's and its script sub-synths'): their graphs
// and converters need little, and the pool that serves them holds what they take.
inline constexpr std::size_t kScriptAudioMemoryCapBytes = std::size_t{64} << 20;

// The bytes charged to a state. Blocks charged to it may outlive the state (a module, a font
// in a registry, freed on another thread): each holds the account, which goes with the last.
struct ScriptAccount {
  std::atomic<std::size_t> used{0};
  std::atomic<std::size_t> holds{1};
};
// Made on the system's memory, charged to no state, with one hold; throws std::bad_alloc.
ScriptAccount* new_script_account();
void hold_script_account(ScriptAccount& account);
void drop_script_account(ScriptAccount* account);

// A state's account. Only growth is refused, and only while a call runs in the state: the
// program's own API calls between calls (pushing a callback's arguments, reading its results)
// may not fail, and take little.
class ScriptMemoryCap {
public:
  explicit ScriptMemoryCap(std::size_t cap) : cap_(cap), account_(new_script_account()) {}
  ~ScriptMemoryCap() { drop_script_account(account_); }
  ScriptMemoryCap(const ScriptMemoryCap&) = delete;
  ScriptMemoryCap& operator=(const ScriptMemoryCap&) = delete;
  // The state whose calls the cap watches; none (all allowed) until it is set.
  void watch(lua_State* state) { state_ = state; }
  bool allows(std::size_t oldSize, std::size_t newSize) const;
  // After a block of oldSize became one of newSize.
  void account(std::size_t oldSize, std::size_t newSize) {
    account_->used.fetch_add(newSize - oldSize, std::memory_order_relaxed);
  }
  // Lua 5.1 collects only past a threshold (twice what lived at the last collection), which can
  // lie beyond the cap: past half the cap the next collection starts by seven eighths of it,
  // and a refusal starts it at once, so that garbage cannot hold the state at its cap. Not for
  // a state whose collector its owner steps (the audio thread's).
  void steerCollector();
  void refused();
  // Room for an error's message past what the state holds at or past its cap (past it by what
  // C++ code over malloc was given); 0 takes it back.
  void allowMessage(std::size_t bytes) {
    const std::size_t over = used() - std::min(used(), cap_);
    messageRoom_.store(bytes ? over + bytes : 0, std::memory_order_relaxed);
  }
  std::size_t used() const { return account_->used.load(std::memory_order_relaxed); }
  std::size_t cap() const { return cap_; }
  ScriptAccount& shared() { return *account_; }

private:
  std::size_t cap_;
  std::atomic<std::size_t> messageRoom_{0};
  ScriptAccount* account_;
  lua_State* state_ = nullptr;
};

// A state on the system's allocator under the cap; null when it cannot be made.
lua_State* new_capped_script_state(std::size_t cap);
// Closes any state; a capped state's account goes with it.
void close_capped_script_state(lua_State* state);
// The bytes a capped or pooled state holds and its cap; both 0 for a state made elsewhere.
std::size_t script_memory_used(lua_State* state);
std::size_t script_memory_cap(lua_State* state);

// The account of a capped or pooled state; null for a state made elsewhere.
ScriptMemoryCap* script_memory_account(lua_State* state);

// Bytes that a script's object holds outside Lua's allocator (a bitmap's pixels, a typeface's
// file): charged to its state's cap while the object lives, released by the object's __gc. The
// collector does not see these bytes, so a charge the cap refuses is tried again after a full
// collection (not on the audio thread, whose collector runs in steps), where garbage objects
// give theirs back; still refused, it throws std::bad_alloc, which a guarded native tells as
// Lua's own memory error. A state without a cap is charged nothing.
void charge_script_memory(lua_State* state, std::size_t bytes);
void release_script_memory(lua_State* state, std::size_t bytes);

// A charge for as long as it lives: room under the cap for a native's passing allocation (a
// decoder's rows, a picture drawn before it is scaled).
class ScriptMemoryCharge {
public:
  ScriptMemoryCharge(lua_State* state, std::size_t bytes) : state_(state), bytes_(bytes) {
    charge_script_memory(state, bytes);
  }
  ~ScriptMemoryCharge() { release_script_memory(state_, bytes_); }
  ScriptMemoryCharge(const ScriptMemoryCharge&) = delete;
  ScriptMemoryCharge& operator=(const ScriptMemoryCharge&) = delete;

private:
  lua_State* state_;
  std::size_t bytes_;
};

// Raises a script error of the text at the caller's line, with room past the cap for it.
[[noreturn]] void raise_script_error_at_cap(lua_State* state, const char* text);

// The panic handler of every state of ours: says what happened before Lua ends the process.
int report_script_panic(lua_State* state);
