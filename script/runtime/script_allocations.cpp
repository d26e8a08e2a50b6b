// The charging allocator, under malloc, its kin and operator new. A charged block is a block of
// the system's allocator whose owner is written down where its free finds it without reading a
// page the block's user never touched: a block of kTableBytes or more in a table keyed by its
// address, a smaller one in a trailer in its last bytes (on the page the system's free reads for
// its neighbour's header), sealed with a check of its own address. So a free tells a charged
// block from any other (libstdc++'s own, a C library's) with no lock and no page fault, and a
// block freed by code that does not know the scheme (the system's free) is only a charge not
// given back, never a fault: a table entry left so is given back once its address comes again.
#include "script/runtime/script_allocations.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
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
#define RUNNING_ON_VALGRIND 0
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
  return static_cast<ScriptMemoryCap*>(kestrel_lua_charging_state.account);
}

// --- the owner of a charged block ---

void give_back(ScriptAccount* account, std::size_t bytes) {
  account->used.fetch_sub(bytes, std::memory_order_relaxed);
  drop_script_account(account);
}

// Blocks of this size or more are written down in the table: their last page may be one no one
// touched (a block the system maps on its own, which it does from 128 KiB up), and a trailer
// there would be faulted in at the free.
constexpr std::size_t kTableBytes = std::size_t{64} << 10;
// Room for a gigabyte of such blocks at the least; an address looks only in its window of
// slots, so that a search is bounded and a freed slot is simply empty again. The addresses are
// kept apart from their owners, so that a search reads few pages (touched once, not per block).
constexpr std::size_t kTableSlots = std::size_t{1} << 14;
constexpr std::size_t kWindow = 16;

// Atomic only so that a slot taken over from a block its own code freed is no race to a
// checker: a block's slot is written before the program hands the block on.
struct TableOwner {
  std::atomic<ScriptAccount*> account{nullptr};
  std::atomic<std::size_t> bytes{0};

  void set(ScriptAccount& owner, std::size_t size) {
    account.store(&owner, std::memory_order_relaxed);
    bytes.store(size, std::memory_order_relaxed);
  }
  void giveBack() {
    give_back(account.load(std::memory_order_relaxed), bytes.load(std::memory_order_relaxed));
  }
};
std::atomic<std::uintptr_t> table_blocks[kTableSlots];
TableOwner table_owners[kTableSlots];
// Large blocks that found no slot and carry a trailer instead: while none lives, a large block
// missing from the table is read nowhere.
std::atomic<std::size_t> large_trailers{0};

std::size_t window_of(const void* block) {
  const auto key = reinterpret_cast<std::uintptr_t>(block) >> 4;
  return (key * 0x9e3779b97f4a7c15ull) >> 50 & (kTableSlots - kWindow);
}

// Written down; false when its window is full. An entry of the same address belongs to a block
// that code of its own freed: the address is given again only after, so its charge goes back.
bool table_put(void* block, ScriptAccount& account, std::size_t bytes) {
  const auto key = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t first = window_of(block);
  for (std::size_t i = first; i < first + kWindow; ++i) {
    if (table_blocks[i].load(std::memory_order_acquire) != key) continue;
    table_owners[i].giveBack();
    table_owners[i].set(account, bytes);
    return true;
  }
  for (std::size_t i = first; i < first + kWindow; ++i) {
    std::uintptr_t empty = 0;
    if (!table_blocks[i].compare_exchange_strong(empty, key, std::memory_order_acq_rel)) continue;
    // The block reaches its free only through the program, after this.
    table_owners[i].set(account, bytes);
    return true;
  }
  return false;
}

bool table_take(void* block) {
  const auto key = reinterpret_cast<std::uintptr_t>(block);
  const std::size_t first = window_of(block);
  for (std::size_t i = first; i < first + kWindow; ++i) {
    if (table_blocks[i].load(std::memory_order_acquire) != key) continue;
    table_owners[i].giveBack();
    table_blocks[i].store(0, std::memory_order_release);
    return true;
  }
  return false;
}

struct Trailer {
  std::uint64_t account;
  std::uint64_t check;
};
constexpr std::size_t kTrailer = sizeof(Trailer);

// The kernel's random bytes for the process: a script that fills a block with what it likes
// cannot make it look charged. Made before main; no block is charged before then.
std::uint64_t kernel_random() {
  std::uint64_t value = 0x9e3779b97f4a7c15ull;
  if (const auto* random = reinterpret_cast<const unsigned char*>(getauxval(AT_RANDOM)))
    std::memcpy(&value, random, sizeof value);
  return value;
}
const std::uint64_t process_secret = kernel_random();

// The block's address and the secret, mixed: no other block's check, and none without the
// secret. The account is not needed in it: it is only read where the check holds.
std::uint64_t seal(const void* block) {
  const std::uint64_t x = (reinterpret_cast<std::uintptr_t>(block) ^ process_secret) *
                          0x9e3779b97f4a7c15ull;
  return x ^ (x >> 29);
}

unsigned char* trailer_of(void* block, std::size_t usable) {
  return static_cast<unsigned char*>(block) + usable - kTrailer;
}

void put_trailer(void* block, ScriptAccount& account, std::size_t usable) {
  const auto owner = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&account));
  const Trailer trailer{owner, seal(block)};
  std::memcpy(trailer_of(block, usable), &trailer, kTrailer);
  if (usable >= kTableBytes) large_trailers.fetch_add(1, std::memory_order_relaxed);
}

bool take_trailer(void* block, std::size_t usable) {
  Trailer trailer;
  VALGRIND_MAKE_MEM_DEFINED(trailer_of(block, usable), kTrailer);
  std::memcpy(&trailer.check, trailer_of(block, usable) + offsetof(Trailer, check),
              sizeof trailer.check);
  if (trailer.check != seal(block)) return false;
  std::memcpy(&trailer.account, trailer_of(block, usable), sizeof trailer.account);
  std::memset(trailer_of(block, usable), 0, kTrailer);
  if (usable >= kTableBytes) large_trailers.fetch_sub(1, std::memory_order_relaxed);
  give_back(reinterpret_cast<ScriptAccount*>(static_cast<std::uintptr_t>(trailer.account)),
            usable);
  return true;
}

// Charges the block's usable bytes to the cap's account and writes its owner down.
void charge_block(ScriptMemoryCap& cap, void* block, std::size_t usable) {
  ScriptAccount& account = cap.shared();
  hold_script_account(account);
  cap.account(0, usable);
  if (usable < kTableBytes || !table_put(block, account, usable))
    put_trailer(block, account, usable);
}

// Gives a charged block's bytes back to its account; any other block is left as it is.
bool release_charge(void* block) {
  const std::size_t usable = malloc_usable_size(block);
  if (usable < kTrailer) return false;
  if (usable < kTableBytes) return take_trailer(block, usable);
  if (table_take(block)) return true;
  return large_trailers.load(std::memory_order_relaxed) != 0 && take_trailer(block, usable);
}

// --- blocks under the cap ---

void mark_refused(ScriptMemoryCap& cap) {
  kestrel_lua_charging_now()->refused = 1;
  cap.refused();
}

// How a charged allocation meets the cap: refused (null), or for a caller that cannot take a
// null (C++ code over malloc, the framework's arrays) given, charged all the same, and told at
// the guard; the state then grows no more until it is back under its cap.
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
  std::size_t whole = bytes + kTrailer;
  if (kind.alignment) whole = (whole + kind.alignment - 1) / kind.alignment * kind.alignment;
  if (!cap.allows(0, whole)) {
    mark_refused(cap);
    if (past == PastCap::kRefuse) return nullptr;
  }
  void* block = system_block(whole, kind);
  if (!block) return nullptr;
  const std::size_t usable = malloc_usable_size(block);
  if (!cap.allows(0, usable)) {
    mark_refused(cap);
    if (past == PastCap::kRefuse) {
      __real_free(block);
      return nullptr;
    }
  }
  charge_block(cap, block, usable);
  return block;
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

bool valid_alignment(std::size_t alignment) {
  return alignment >= sizeof(void*) && (alignment & (alignment - 1)) == 0;
}

std::size_t page_bytes() {
  static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

void* copied_text(const char* text, std::size_t length) noexcept {
  auto* copy = static_cast<char*>(scoped_block(length + 1, {}, PastCap::kTell));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

}  // namespace

void hold_script_account(ScriptAccount& account) {
  account.holds.fetch_add(1, std::memory_order_relaxed);
}

ScriptAccount* new_script_account() {
  void* memory = __real_malloc(sizeof(ScriptAccount));
  if (!memory) throw std::bad_alloc();
  return new (memory) ScriptAccount;
}

void drop_script_account(ScriptAccount* account) {
  if (account->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  account->~ScriptAccount();
  __real_free(account);
}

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

void* script_c_allocate_aligned(std::size_t alignment, std::size_t bytes) noexcept {
  return scoped_block(bytes, {false, alignment}, PastCap::kRefuse);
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

// malloc and its kin of every object of the program (the link wraps them): C++ code over malloc
// (the framework's arrays and images, the engine's module records) takes no null, so past the
// cap the block is given, charged, and the native is told the memory error at its next count of
// work or when it returns.
extern "C" {
void* __wrap_malloc(std::size_t bytes) {
  if (!charging_cap()) return __real_malloc(bytes);
  return scoped_block(bytes, {}, PastCap::kTell);
}
void* __wrap_calloc(std::size_t count, std::size_t each) {
  if (each != 0 && count > SIZE_MAX / each) return nullptr;
  return scoped_block(count * each, {true, 0}, PastCap::kTell);
}
void* __wrap_aligned_alloc(std::size_t alignment, std::size_t bytes) {
  return scoped_block(bytes, {false, alignment}, PastCap::kTell);
}
void* __wrap_memalign(std::size_t alignment, std::size_t bytes) {
  return scoped_block(bytes, {false, alignment}, PastCap::kTell);
}
void* __wrap_valloc(std::size_t bytes) {
  return scoped_block(bytes, {false, page_bytes()}, PastCap::kTell);
}
void* __wrap_pvalloc(std::size_t bytes) {
  const std::size_t page = page_bytes();
  if (bytes > SIZE_MAX - page) return nullptr;
  return scoped_block((bytes + page - 1) / page * page, {false, page}, PastCap::kTell);
}
int __wrap_posix_memalign(void** block, std::size_t alignment, std::size_t bytes) {
  if (!valid_alignment(alignment)) return EINVAL;
  void* made = scoped_block(bytes, {false, alignment}, PastCap::kTell);
  if (!made) return ENOMEM;
  *block = made;
  return 0;
}
char* __wrap_strdup(const char* text) {
  return static_cast<char*>(copied_text(text, std::strlen(text)));
}
char* __wrap_strndup(const char* text, std::size_t most) {
  return static_cast<char*>(copied_text(text, strnlen(text, most)));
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

// --- operator new and delete, in all their forms ---

// A program with a replacement of its own (the tests' counting allocator) keeps that one: these
// are weak. A sanitizer's build keeps the sanitizer's, which must see every block.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTREL_SANITIZED_NEW 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(KESTREL_SANITIZED_NEW)
#define KESTREL_REPLACEABLE __attribute__((weak))

namespace {
using NewForm = void* (*)(std::size_t);
using AlignedNewForm = void* (*)(std::size_t, std::align_val_t);
using DeleteForm = void (*)(void*);
using AlignedDeleteForm = void (*)(void*, std::align_val_t);

// The process's own forms, for what is not charged where a memory checker watches the process
// (Memcheck, or a host built with the address sanitizer): a block of theirs is freed by theirs,
// as the checker tells them apart from malloc's, and a library's own blocks, made by the
// process's new, reach this delete. Where this object's forms are the process's (a program, not
// the plug-in library), the next ones after them. Unwatched, malloc's own serve, at a call less.
template <typename Function>
Function system_form(const char* name64, const char* name32, Function ours) {
  static_assert(sizeof(std::size_t) == 8 || sizeof(std::size_t) == 4);
  const char* name = sizeof(std::size_t) == 8 ? name64 : name32;
  auto found = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
  if (!found || found == ours) found = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
  return found;
}

NewForm system_new(bool array) {
  static const NewForm single =
      system_form<NewForm>("_Znwm", "_Znwj", static_cast<NewForm>(&::operator new));
  static const NewForm many =
      system_form<NewForm>("_Znam", "_Znaj", static_cast<NewForm>(&::operator new[]));
  return array ? many : single;
}

AlignedNewForm system_aligned_new(bool array) {
  static const AlignedNewForm single = system_form<AlignedNewForm>(
      "_ZnwmSt11align_val_t", "_ZnwjSt11align_val_t", static_cast<AlignedNewForm>(&::operator new));
  static const AlignedNewForm many =
      system_form<AlignedNewForm>("_ZnamSt11align_val_t", "_ZnajSt11align_val_t",
                                  static_cast<AlignedNewForm>(&::operator new[]));
  return array ? many : single;
}

DeleteForm system_delete(bool array) {
  static const DeleteForm single =
      system_form<DeleteForm>("_ZdlPv", "_ZdlPv", static_cast<DeleteForm>(&::operator delete));
  static const DeleteForm many =
      system_form<DeleteForm>("_ZdaPv", "_ZdaPv", static_cast<DeleteForm>(&::operator delete[]));
  return array ? many : single;
}

AlignedDeleteForm system_aligned_delete(bool array) {
  static const AlignedDeleteForm single =
      system_form<AlignedDeleteForm>("_ZdlPvSt11align_val_t", "_ZdlPvSt11align_val_t",
                                     static_cast<AlignedDeleteForm>(&::operator delete));
  static const AlignedDeleteForm many =
      system_form<AlignedDeleteForm>("_ZdaPvSt11align_val_t", "_ZdaPvSt11align_val_t",
                                     static_cast<AlignedDeleteForm>(&::operator delete[]));
  return array ? many : single;
}

// A charged block, given past the cap as malloc's are and told at the guard: the framework calls
// new inside functions it declares noexcept (a custom typeface's glyph), where a throw would end
// the host. Null only when the system has no memory.
void* charged_new(std::size_t bytes, std::size_t alignment) noexcept {
  return scoped_block(bytes, {false, alignment}, PastCap::kTell);
}

bool memory_checked() {
  static const bool checked =
      RUNNING_ON_VALGRIND || dlsym(RTLD_DEFAULT, "__asan_init") != nullptr;
  return checked;
}

void* new_or_throw(std::size_t bytes, bool array) {
  if (!charging_cap()) {
    if (memory_checked()) return system_new(array)(bytes);
    if (void* block = __real_malloc(bytes ? bytes : 1)) return block;
    throw std::bad_alloc();
  }
  if (void* block = charged_new(bytes, 0)) return block;
  throw std::bad_alloc();
}

void* aligned_new_or_throw(std::size_t bytes, std::align_val_t alignment, bool array) {
  if (!charging_cap()) return system_aligned_new(array)(bytes, alignment);
  if (void* block = charged_new(bytes, static_cast<std::size_t>(alignment))) return block;
  throw std::bad_alloc();
}

void* new_or_null(std::size_t bytes, bool array) noexcept {
  try {
    return new_or_throw(bytes, array);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void* aligned_new_or_null(std::size_t bytes, std::align_val_t alignment, bool array) noexcept {
  try {
    return aligned_new_or_throw(bytes, alignment, array);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void delete_block(void* block, bool array) noexcept {
  if (!block) return;
  // A charged block is malloc's, whoever watches.
  if (release_charge(block) || !memory_checked())
    __real_free(block);
  else
    system_delete(array)(block);
}

void aligned_delete_block(void* block, std::align_val_t alignment, bool array) noexcept {
  if (block && !script_release_charged(block)) system_aligned_delete(array)(block, alignment);
}
}  // namespace

KESTREL_REPLACEABLE void* operator new(std::size_t bytes) { return new_or_throw(bytes, false); }
KESTREL_REPLACEABLE void* operator new[](std::size_t bytes) { return new_or_throw(bytes, true); }
KESTREL_REPLACEABLE void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return new_or_null(bytes, false);
}
KESTREL_REPLACEABLE void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return new_or_null(bytes, true);
}
KESTREL_REPLACEABLE void* operator new(std::size_t bytes, std::align_val_t alignment) {
  return aligned_new_or_throw(bytes, alignment, false);
}
KESTREL_REPLACEABLE void* operator new[](std::size_t bytes, std::align_val_t alignment) {
  return aligned_new_or_throw(bytes, alignment, true);
}
KESTREL_REPLACEABLE void* operator new(std::size_t bytes, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return aligned_new_or_null(bytes, alignment, false);
}
KESTREL_REPLACEABLE void* operator new[](std::size_t bytes, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return aligned_new_or_null(bytes, alignment, true);
}
KESTREL_REPLACEABLE void operator delete(void* block) noexcept { delete_block(block, false); }
KESTREL_REPLACEABLE void operator delete[](void* block) noexcept { delete_block(block, true); }
KESTREL_REPLACEABLE void operator delete(void* block, std::size_t) noexcept { delete_block(block, false); }
KESTREL_REPLACEABLE void operator delete[](void* block, std::size_t) noexcept { delete_block(block, true); }
KESTREL_REPLACEABLE void operator delete(void* block, const std::nothrow_t&) noexcept { delete_block(block, false); }
KESTREL_REPLACEABLE void operator delete[](void* block, const std::nothrow_t&) noexcept { delete_block(block, true); }
KESTREL_REPLACEABLE void operator delete(void* block, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, false);
}
KESTREL_REPLACEABLE void operator delete[](void* block, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, true);
}
KESTREL_REPLACEABLE void operator delete(void* block, std::size_t, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, false);
}
KESTREL_REPLACEABLE void operator delete[](void* block, std::size_t, std::align_val_t alignment) noexcept {
  aligned_delete_block(block, alignment, true);
}
KESTREL_REPLACEABLE void operator delete(void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  aligned_delete_block(block, alignment, false);
}
KESTREL_REPLACEABLE void operator delete[](void* block, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  aligned_delete_block(block, alignment, true);
}

#endif
