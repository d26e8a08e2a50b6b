// The script pool: size classes (four to each doubling, multiples of 16 bytes) with a free list
// each, carved from chunks by a bump pointer. A block larger than a chunk gets a chunk of its
// own off the audio thread and, once freed, stays on its class's list for the next of its size.
// Spare chunks pass from the idle thread to the pool's user through a single-producer ring.
#include "script/runtime/script_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

#include "script/runtime/script_allocations.h"

namespace {

constexpr std::size_t kGranule = 16;
constexpr std::size_t kChunkBytes = 256 * 1024;
// The audio thread's reserve: what one block may need before the idle thread's next pass.
constexpr unsigned kSpareChunks = 8;
constexpr unsigned kRingSlots = 16;
constexpr int kClassesBelow64 = 4;
constexpr int kClassesPerDoubling = 4;
constexpr int kClassCount = kClassesBelow64 + kClassesPerDoubling * 58;

// The head of every chunk, padded to a granule so the blocks after it stay aligned.
struct Chunk {
  Chunk* next;
  std::size_t bytes;
};
constexpr std::size_t kChunkHead = kGranule;
static_assert(sizeof(Chunk) <= kChunkHead);

struct FreeBlock {
  FreeBlock* next;
};

int class_of(std::size_t size) {
  if (size <= 64) return static_cast<int>((size + kGranule - 1) / kGranule) - 1;
  const std::size_t v = size - 1;
  const int exponent = 63 - __builtin_clzll(static_cast<unsigned long long>(v));
  const int mantissa = static_cast<int>((v >> (exponent - 2)) & 3);
  return kClassesBelow64 + (exponent - 6) * kClassesPerDoubling + mantissa;
}

std::size_t class_size(int c) {
  if (c < kClassesBelow64) return static_cast<std::size_t>(c + 1) * kGranule;
  const int exponent = (c - kClassesBelow64) / kClassesPerDoubling + 6;
  const int mantissa = (c - kClassesBelow64) % kClassesPerDoubling;
  return static_cast<std::size_t>(5 + mantissa) << (exponent - 2);
}

// The largest class that fits in size bytes (size at least one granule).
int class_within(std::size_t size) {
  const int c = class_of(size);
  return class_size(c) > size ? c - 1 : c;
}

thread_local bool t_audio_thread = false;

Chunk* system_chunk(std::size_t bytes) {
  void* memory = script_system_allocate(bytes);
  if (!memory) return nullptr;
  return new (memory) Chunk{nullptr, bytes};
}

class ScriptPool {
public:
  explicit ScriptPool(std::size_t cap) : cap_(cap) {}
  ~ScriptPool();
  ScriptPool(const ScriptPool&) = delete;
  ScriptPool& operator=(const ScriptPool&) = delete;

  void* reallocate(void* block, std::size_t oldSize, std::size_t newSize);
  // Producer side: the registry's lock is held.
  bool topUp();
  ScriptPoolFigures figures() const;
  ScriptMemoryCap& cap() { return cap_; }
  // The next pool of the registry's list, under its lock.
  ScriptPool* registryNext = nullptr;

private:
  void* resize(void* block, std::size_t oldSize, std::size_t newSize);
  void* take(int c);
  void give(void* block, int c);
  bool refill(std::size_t size);
  Chunk* takeSpare(std::size_t size);
  void carveRest();
  unsigned spareCount() const { return tail_.load(std::memory_order_acquire) - head_.load(); }

  FreeBlock* free_[kClassCount] = {};
  char* bump_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  std::size_t taken_ = 0;
  std::size_t used_ = 0;
  std::size_t refused_ = 0;
  ScriptMemoryCap cap_;
  Chunk* ring_[kRingSlots] = {};
  std::atomic<unsigned> head_{0};
  std::atomic<unsigned> tail_{0};
};

ScriptPool::~ScriptPool() {
  while (chunks_) {
    Chunk* next = chunks_->next;
    script_system_free(chunks_);
    chunks_ = next;
  }
  for (unsigned i = head_.load(); i != tail_.load(); ++i) script_system_free(ring_[i % kRingSlots]);
}

void* ScriptPool::reallocate(void* block, std::size_t oldSize, std::size_t newSize) {
  void* result = resize(block, oldSize, newSize);
  if (result || newSize == 0) cap_.account(oldSize, newSize);
  return result;
}

void* ScriptPool::resize(void* block, std::size_t oldSize, std::size_t newSize) {
  if (newSize == 0) {
    if (block) give(block, class_of(oldSize));
    return nullptr;
  }
  if (!cap_.allows(oldSize, newSize)) {
    ++refused_;
    return nullptr;
  }
  const int wanted = class_of(newSize);
  if (block && class_of(oldSize) == wanted) return block;
  void* fresh = take(wanted);
  // A shrink the pool cannot serve keeps its larger block.
  if (!fresh) return block && newSize < oldSize ? block : nullptr;
  if (block) {
    std::memcpy(fresh, block, std::min(oldSize, newSize));
    give(block, class_of(oldSize));
  }
  return fresh;
}

void* ScriptPool::take(int c) {
  const std::size_t size = class_size(c);
  if (FreeBlock* block = free_[c]) {
    free_[c] = block->next;
    used_ += size;
    return block;
  }
  if (static_cast<std::size_t>(end_ - bump_) < size && !refill(size)) {
    ++refused_;
    return nullptr;
  }
  void* block = bump_;
  bump_ += size;
  used_ += size;
  return block;
}

void ScriptPool::give(void* block, int c) {
  auto* entry = static_cast<FreeBlock*>(block);
  entry->next = free_[c];
  free_[c] = entry;
  used_ -= std::min(used_, class_size(c));
}

bool ScriptPool::refill(std::size_t size) {
  Chunk* chunk = t_audio_thread ? takeSpare(size)
                                : system_chunk(std::max(kChunkBytes, kChunkHead + size));
  if (!chunk) return false;
  carveRest();
  chunk->next = chunks_;
  chunks_ = chunk;
  taken_ += chunk->bytes;
  bump_ = reinterpret_cast<char*>(chunk) + kChunkHead;
  end_ = reinterpret_cast<char*>(chunk) + chunk->bytes;
  return true;
}

Chunk* ScriptPool::takeSpare(std::size_t size) {
  if (size > kChunkBytes - kChunkHead) return nullptr;
  const unsigned head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return nullptr;
  Chunk* chunk = ring_[head % kRingSlots];
  head_.store(head + 1, std::memory_order_release);
  return chunk;
}

// What is left of the current chunk goes onto the free lists of the classes that fit it.
void ScriptPool::carveRest() {
  while (static_cast<std::size_t>(end_ - bump_) >= kGranule) {
    const int c = class_within(static_cast<std::size_t>(end_ - bump_));
    auto* entry = reinterpret_cast<FreeBlock*>(bump_);
    entry->next = free_[c];
    free_[c] = entry;
    bump_ += class_size(c);
  }
}

bool ScriptPool::topUp() {
  while (spareCount() < kSpareChunks) {
    Chunk* chunk = system_chunk(kChunkBytes);
    if (!chunk) return false;
    const unsigned tail = tail_.load(std::memory_order_relaxed);
    ring_[tail % kRingSlots] = chunk;
    tail_.store(tail + 1, std::memory_order_release);
  }
  return true;
}

ScriptPoolFigures ScriptPool::figures() const {
  ScriptPoolFigures figures;
  figures.spare = spareCount() * kChunkBytes;
  figures.reserved = taken_ + figures.spare;
  figures.used = used_;
  figures.refused = refused_;
  return figures;
}

void* pool_allocate(void* pool, void* block, std::size_t oldSize, std::size_t newSize) {
  return static_cast<ScriptPool*>(pool)->reallocate(block, oldSize, newSize);
}

ScriptPool* pool_of(lua_State* state) {
  void* pool = nullptr;
  return state && lua_getallocf(state, &pool) == pool_allocate ? static_cast<ScriptPool*>(pool)
                                                                : nullptr;
}

// Every live pool in a list through the pools, for the idle thread's top-up; the audio thread
// never takes the lock. The registry allocates nothing and has no destructor: a host may quit
// with an instance still open, whose idle thread then tops up while the exit handlers run, and a
// host that unloads the library must find nothing of it left behind.
std::mutex registry_lock;
ScriptPool* registry_head = nullptr;
static_assert(std::is_trivially_destructible_v<std::mutex>);

void registry_add(ScriptPool* pool) {
  pool->registryNext = registry_head;
  registry_head = pool;
}

void registry_remove(ScriptPool* pool) {
  ScriptPool** link = &registry_head;
  while (*link && *link != pool) link = &(*link)->registryNext;
  if (*link) *link = pool->registryNext;
}

// Its address is the registry key of the collector step.
char step_key;

int collector_step(lua_State* state) {
  lua_gc(state, LUA_GCSTEP, 0);
  lua_gc(state, LUA_GCSTOP, 0);
  return 0;
}

}  // namespace

lua_State* script_pool_new_state(std::size_t cap) {
  auto* pool = new ScriptPool(cap);
  lua_State* state = lua_newstate(pool_allocate, pool);
  if (!state) {
    delete pool;
    return nullptr;
  }
  pool->cap().watch(state);
  lua_atpanic(state, report_script_panic);
  lua_pushlightuserdata(state, &step_key);
  lua_pushcfunction(state, collector_step);
  lua_rawset(state, LUA_REGISTRYINDEX);
  std::lock_guard<std::mutex> locked(registry_lock);
  registry_add(pool);
  if (!pool->topUp()) {
    lua_close(state);
    registry_remove(pool);
    delete pool;
    return nullptr;
  }
  return state;
}

void script_pool_close_state(lua_State* state) {
  if (!state) return;
  ScriptPool* pool = pool_of(state);
  lua_close(state);
  if (!pool) return;
  {
    std::lock_guard<std::mutex> locked(registry_lock);
    registry_remove(pool);
  }
  delete pool;
}

bool script_state_pooled(lua_State* state) { return pool_of(state) != nullptr; }

ScriptMemoryCap* script_pool_cap(lua_State* state) {
  ScriptPool* pool = pool_of(state);
  return pool ? &pool->cap() : nullptr;
}

ScriptPoolFigures script_pool_figures(lua_State* state) {
  ScriptPool* pool = pool_of(state);
  return pool ? pool->figures() : ScriptPoolFigures{};
}

void top_up_script_pools() {
  std::lock_guard<std::mutex> locked(registry_lock);
  for (ScriptPool* pool = registry_head; pool; pool = pool->registryNext) pool->topUp();
}

void step_script_collector(lua_State* state) {
  if (!pool_of(state) || !lua_checkstack(state, 2)) return;
  lua_pushlightuserdata(state, &step_key);
  lua_rawget(state, LUA_REGISTRYINDEX);
  if (lua_pcall(state, 0, 0, 0) != 0) lua_pop(state, 1);
}

bool in_script_audio_thread() { return t_audio_thread; }

ScriptAudioThreadScope::ScriptAudioThreadScope() : previous_(t_audio_thread) {
  t_audio_thread = true;
}

ScriptAudioThreadScope::~ScriptAudioThreadScope() { t_audio_thread = previous_; }
