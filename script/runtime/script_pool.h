// Script states for the audio thread: each takes its memory from a pool of its own. On a thread
// marked as the audio thread a pool hands out only what it holds (an empty pool fails the
// allocation, which the script sees as a memory error) and never calls the system's allocator;
// elsewhere it grows on demand. The idle thread keeps a reserve of spare chunks in every pool,
// and the collector runs in bounded steps at block ends, stopped otherwise.
#pragma once

#include <lua.hpp>

#include <cstddef>

#include "script/runtime/script_memory.h"

struct ScriptPoolFigures {
  std::size_t reserved = 0;  // bytes taken from the system, spare chunks included
  std::size_t used = 0;      // bytes of live blocks, rounded to their size class
  std::size_t spare = 0;     // bytes of spare chunks kept for the audio thread
  std::size_t refused = 0;   // allocations failed for want of pool memory
};

// A state on a new pool with its reserve filled, under the memory cap (script_memory.h; its
// refusals leave the collector to the block-end steps); null when either cannot be made.
lua_State* script_pool_new_state(std::size_t cap = kScriptAudioMemoryCapBytes);
// Closes any state; a pooled state's pool is freed after it.
void script_pool_close_state(lua_State* state);
bool script_state_pooled(lua_State* state);
// All zero for a state on another allocator.
ScriptPoolFigures script_pool_figures(lua_State* state);
// Null for a state on another allocator.
ScriptMemoryCap* script_pool_cap(lua_State* state);

// Fills every pool's reserve of spare chunks. Never on the audio thread (it calls the system's
// allocator); the idle thread calls it on each pass.
void top_up_script_pools();

// One bounded collector step on a pooled state (nothing on others), in protected mode; the
// collector is stopped again afterwards. Called at block ends. A collector stopped for good, as
// the engine's states are once built, would let the garbage of the scripts that run in every
// block (the parameter converter, script-run modules) grow without bound in a pool that cannot
// grow on the audio thread. One step a block keeps that memory bounded; stopping it again keeps
// the collector's work out of the scripts' calls, where any allocation could start it.
void step_script_collector(lua_State* state);

// Whether a ScriptAudioThreadScope lives on this thread.
bool in_script_audio_thread();

// While one lives, pools used on this thread take only the memory they hold. Nests.
class ScriptAudioThreadScope {
public:
  ScriptAudioThreadScope();
  ~ScriptAudioThreadScope();
  ScriptAudioThreadScope(const ScriptAudioThreadScope&) = delete;
  ScriptAudioThreadScope& operator=(const ScriptAudioThreadScope&) = delete;

private:
  bool previous_;
};
