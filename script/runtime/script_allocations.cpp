// The charging allocator, under malloc and operator new: a charged block is a malloc block with
// a trailer in its last bytes naming the account it is charged to, sealed with a check of its
// own address, so that a free tells a charged block from any other malloc block (libstdc++'s
// own, a C library's) without a table, and a block freed by code that does not know the trailer
// (the system's free) is only a charge not given back, never a fault.
#include "script/runtime/script_allocations.h"

#include <malloc.h>
#include <sys/auxv.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// Memcheck would take the look at a block's last bytes (any block's, uninitialised in most) for
// a use of them: told they are defined, it keeps its watch on the program's own reads.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#else
#define VALGRIND_MAKE_MEM_DEFINED(address, length) ((void)(address), (void)(length))
#endif

#include "cmake/lua51_natives.h"
#include "script/runtime/script_memory.h"

extern "C" {
#if defined(KESTREL_UNWRAPPED_MALLOC)
// A link that wraps nothing (the fuzz harnesses, whose sanitizer must see every block): the
// system's own calls stand for the wrapped ones.
void* __real_malloc(std::size_t bytes) { return malloc(bytes); }
void* __real_calloc(std::size_t count, std::size_t each) { return calloc(count, each); }
void* __real_realloc(void* block, std::size_t bytes) { return realloc(block, bytes); }
void* __real_aligned_alloc(std::size_t alignment, std::size_t bytes) {
  return aligned_alloc(alignment, bytes);
}
void __real_free(void* block) { free(block); }
#else
void* __real_malloc(std::size_t bytes);
void* __real_calloc(std::size_t count, std::size_t each);
void* __real_realloc(void* block, std::size_t bytes);
void* __real_aligned_alloc(std::size_t alignment, std::size_t bytes);
void __real_free(void* block);
#endif
}

namespace {

// The private Lua keeps the thread's charging, so that its protected calls give it back.
ScriptMemoryCap* charging_cap() {
  return static_cast<ScriptMemoryCap*>(kestrel_lua_charging_now()->account);
}

struct Trailer {
  std::uint64_t account;
  std::uint64_t check;
};
constexpr std::size_t kTrailer = sizeof(Trailer);

// The kernel's random bytes for the process: a script that fills a block with what it likes
// cannot make it look charged.
std::uint64_t process_secret() {
  static const std::uint64_t secret = [] {
    std::uint64_t value = 0x9e3779b97f4a7c15ull;
    if (const auto* random = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM)))
      std::memcpy(&value, random, sizeof value);
    return value;
  }();
  return secret;
}

std::uint64_t seal(const void* block, std::uint64_t account) {
  std::uint64_t x = process_secret() ^ reinterpret_cast<std::uintptr_t>(block) ^ (account << 1);
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

unsigned char* trailer_of(void* block, std::size_t usable) {
  return static_cast<unsigned char*>(block) + usable - kTrailer;
}

// Charges the block's usable bytes to the cap's account and seals its trailer.
void seal_block(ScriptMemoryCap& cap, void* block, std::size_t usable) {
  ScriptAccount& account = cap.shared();
  hold_script_account(account);
  cap.account(0, usable);
  const auto owner = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&account));
  const Trailer trailer{owner, seal(block, owner)};
  std::memcpy(trailer_of(block, usable), &trailer, kTrailer);
}

void mark_refused(ScriptMemoryCap& cap) {
  kestrel_lua_charging_now()->refused = 1;
  cap.refused();
}

// How a charged allocation meets the cap: refused (null), or for a caller that cannot take a
// null (C++ code over malloc, the framework's arrays) given and told at the guard.
enum class PastCap { kRefuse, kTell };

// How a block is made: zeroed or not, and its alignment (0: malloc's).
struct BlockKind {
  bool zeroed = false;
  std::size_t alignment = 0;
};

void* system_block(std::size_t bytes, BlockKind kind) {
  if (kind.alignment) {
    void* block = __real_aligned_alloc(kind.alignment, bytes);
    if (block && kind.zeroed) std::memset(block, 0, bytes);
    return block;
  }
  return kind.zeroed ? __real_calloc(1, bytes) : __real_malloc(bytes);
}

// A block of at least bytes charged to the cap; null when refused.
void* charged_block(ScriptMemoryCap& cap, std::size_t bytes, BlockKind kind, PastCap past) {
  if (bytes > SIZE_MAX - kTrailer - kind.alignment) return nullptr;
  if (!cap.allows(0, bytes + kTrailer)) {
    if (past == PastCap::kRefuse) return nullptr;
    mark_refused(cap);
    return system_block(bytes, kind);
  }
  std::size_t whole = bytes + kTrailer;
  if (kind.alignment) whole = (whole + kind.alignment - 1) / kind.alignment * kind.alignment;
  void* block = system_block(whole, kind);
  if (!block) return nullptr;
  const std::size_t usable = malloc_usable_size(block);
  if (!cap.allows(0, usable)) {
    if (past == PastCap::kRefuse) {
      __real_free(block);
      return nullptr;
    }
    mark_refused(cap);
    return block;
  }
  seal_block(cap, block, usable);
  return block;
}

// Gives a charged block's bytes back to its account; any other block is left as it is.
bool release_charge(void* block) {
  const std::size_t usable = malloc_usable_size(block);
  if (usable < kTrailer) return false;
  Trailer trailer;
  VALGRIND_MAKE_MEM_DEFINED(trailer_of(block, usable), kTrailer);
  std::memcpy(&trailer, trailer_of(block, usable), kTrailer);
  if (trailer.check != seal(block, trailer.account)) return false;
  std::memset(trailer_of(block, usable), 0, kTrailer);
  auto* account = reinterpret_cast<ScriptAccount*>(static_cast<std::uintptr_t>(trailer.account));
  account->used.fetch_sub(usable, std::memory_order_relaxed);
  drop_script_account(account);
  return true;
}

void* scoped_block(std::size_t bytes, BlockKind kind, PastCap past) noexcept {
  if (bytes == 0) bytes = 1;
  ScriptMemoryCap* cap = charging_cap();
  if (!cap) return system_block(bytes, kind);
  void* block = charged_block(*cap, bytes, kind, past);
  if (!block) mark_refused(*cap);
  return block;
}

void scoped_free(void* block) noexcept {
  if (!block) return;
  release_charge(block);
  __real_free(block);
}

void* scoped_reallocate(void* block, std::size_t bytes, PastCap past) noexcept {
  if (!block) return scoped_block(bytes, {}, past);
  ScriptMemoryCap* cap = charging_cap();
  if (!cap) {
    release_charge(block);
    return __real_realloc(block, bytes);
  }
  void* fresh = scoped_block(bytes, {}, past);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, std::min(bytes, malloc_usable_size(block)));
  scoped_free(block);
  return fresh;
}

}  // namespace

ScriptChargingScope::ScriptChargingScope(lua_State* state)
    : outer_(*kestrel_lua_charging_now()) {
  *kestrel_lua_charging_now() = {script_memory_account(state), 0};
}

ScriptChargingScope::~ScriptChargingScope() { *kestrel_lua_charging_now() = outer_; }

ScriptChargingPause::ScriptChargingPause() : outer_(*kestrel_lua_charging_now()) {
  kestrel_lua_charging_now()->account = nullptr;
}

ScriptChargingPause::~ScriptChargingPause() { *kestrel_lua_charging_now() = outer_; }

bool script_charging() noexcept { return charging_cap() != nullptr; }

bool script_charging_refused() noexcept { return kestrel_lua_charging_now()->refused != 0; }

std::size_t script_charging_room() noexcept {
  const ScriptMemoryCap* cap = charging_cap();
  return cap ? cap->cap() - std::min(cap->cap(), cap->used()) : SIZE_MAX;
}

bool ScriptChargingScope::refused() const { return script_charging_refused(); }

void* script_c_allocate(std::size_t bytes) noexcept {
  return scoped_block(bytes, {}, PastCap::kRefuse);
}

void* script_cpp_allocate(std::size_t bytes) noexcept {
  return scoped_block(bytes, {}, PastCap::kTell);
}

void* script_c_reallocate(void* block, std::size_t bytes) noexcept {
  return scoped_reallocate(block, bytes, PastCap::kRefuse);
}

void script_c_free(void* block) noexcept { scoped_free(block); }

bool script_release_charged(void* block) noexcept {
  if (!release_charge(block)) return false;
  __real_free(block);
  return true;
}

void* script_system_allocate(std::size_t bytes) noexcept { return __real_malloc(bytes); }
void* script_system_reallocate(void* block, std::size_t bytes) noexcept {
  return __real_realloc(block, bytes);
}
void script_system_free(void* block) noexcept { __real_free(block); }

// malloc and its kin (aligned_alloc too) of every object of the program (the link wraps them):
// C++ code over malloc (the framework's arrays and images, the engine's module records) takes no
// null, so past the cap the block is given and the native is told the memory error at its next
// count of work or when it returns.
extern "C" {
void* __wrap_malloc(std::size_t bytes) { return scoped_block(bytes, {}, PastCap::kTell); }
void* __wrap_calloc(std::size_t count, std::size_t each) {
  if (each != 0 && count > SIZE_MAX / each) return nullptr;
  return scoped_block(count * each, {true, 0}, PastCap::kTell);
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t bytes) {
  return scoped_block(bytes, {false, alignment}, PastCap::kTell);
}
void* __wrap_realloc(void* block, std::size_t bytes) {
  if (block && bytes == 0) {
    scoped_free(block);
    return nullptr;
  }
  return scoped_reallocate(block, bytes, PastCap::kTell);
}
void __wrap_free(void* block) { scoped_free(block); }
}
