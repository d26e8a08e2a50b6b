// The memory cap of a script state: past it an allocation is Lua's own memory error, which the
// script's caller is told of as any script error, and the state goes on working; what its
// natives allocate counts too.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "script/runtime/script_allocations.h"
#include "script/runtime/script_failures.h"
#include "script/runtime/script_memory.h"
#include "script/runtime/script_natives.h"
#include "script/runtime/script_pool.h"
#include "script/runtime/script_state.h"

namespace {

constexpr std::size_t kTestCap = std::size_t{32} << 20;
constexpr std::size_t kTestSlack = std::size_t{64} << 10;

// The two kinds of capped state: the system's allocator's and the audio thread's pooled one.
const struct {
  const char* name;
  lua_State* (*make)(std::size_t cap);
} kStateKinds[] = {
    {"capped", new_capped_script_state},
    {"pooled", script_pool_new_state},
};

// The chunk's error, empty when it ran.
std::string run_capped(lua_State* state, const char* chunk) {
  ScriptFailures failures;
  run_script_chunk_noting(state, chunk, failures);
  return failures.first();
}

// A script that keeps memory, in the many ways it can, is refused at the cap with Lua's memory
// error; what it kept stays usable and what it let go is collected, so the state runs on.
TEST(ScriptMemoryCap, RefusesGrowthPastTheCapAndTheStateRunsOn) {
  const char* growths[] = {
      "kept = kept or {} kept[#kept + 1] = string.rep('x', 2^20 * 64)",
      "kept = kept or {} for i = 1, 1e9 do kept[#kept + 1] = string.rep('x', 2^20) .. i end",
      "kept = kept or {} for i = 1, 1e9 do kept[#kept + 1] = {i, i, i, i} end",
      "local s = 'x' while true do s = s .. s end",
      "kept = zlib and nil or {} for i = 1, 1e9 do kept[i] = i end",
      "kept = string.rep('ab', 2^22):rep(2^4)",
      "local t = {} for i = 1, 1e9 do t[i] = tostring(i) end",
  };
  for (const auto& made : kStateKinds) {
    lua_State* state = made.make(kTestCap);
    ASSERT_NE(state, nullptr);
    luaL_openlibs(state);
    for (const char* growth : growths) {
      for (int call = 0; call < 3; ++call)
        EXPECT_EQ(run_capped(state, growth), "not enough memory") << made.name << ": " << growth;
      // The program's own loads of the chunks between calls are not refused (below).
      EXPECT_LE(script_memory_used(state), kTestCap + kTestSlack) << made.name << ": " << growth;
      EXPECT_EQ(run_capped(state, "kept = nil collectgarbage() local t = {} for i = 1, 1000 do "
                                  "t[i] = string.rep('y', 1000) end assert(#t[1000] == 1000)"),
                "")
          << made.name << ": " << growth;
      EXPECT_LT(script_memory_used(state), kTestCap / 4) << made.name << ": " << growth;
    }
    close_script_state(state);
  }
}

// Garbage cannot hold a state at its cap: Lua 5.1 collects only past a threshold of twice what
// lived at its last collection, which here lies beyond the cap.
TEST(ScriptMemoryCap, GarbageIsCollectedRatherThanRefused) {
  lua_State* state = new_capped_script_state(kTestCap);
  luaL_openlibs(state);
  ASSERT_EQ(run_capped(state, "kept = {} for i = 1, 2e4 do kept[i] = string.rep('k', 1000) .. i "
                              "end collectgarbage()"),
            "");
  for (int call = 0; call < 3; ++call)
    EXPECT_EQ(run_capped(state, "for i = 1, 200 do local garbage = string.rep('g', 2^20) .. i end"),
              "")
        << call;
  EXPECT_LT(script_memory_used(state), kTestCap);
  close_script_state(state);
}

// A loop of copies of a long string pays for each copy in the collector's work at once: its few
// allocation checks would not pay a deferred debt before the cap, least of all where a cycle
// has a large string table (left by many strings once made) to sweep.
TEST(ScriptMemoryCap, TheCollectorKeepsPaceWithCopiesOfALongString) {
  lua_State* state = new_capped_script_state(kTestCap);
  luaL_openlibs(state);
  ASSERT_EQ(run_capped(state, "local t = {} for i = 1, 2e5 do t[i] = tostring(i) end t = nil "
                              "collectgarbage() s = string.rep('a', 2^21)"),
            "");
  EXPECT_EQ(run_capped(state, "for i = 1, 200 do local copy = s .. i end"), "");
  EXPECT_LT(script_memory_used(state), kTestCap);
  close_script_state(state);
}

// The program's own calls between script calls are never refused: a failure there would be
// Lua's unprotected panic, which ends the host.
TEST(ScriptMemoryCap, TheProgramsOwnCallsBetweenCallsAreNotRefused) {
  lua_State* state = new_capped_script_state(kTestCap);
  luaL_openlibs(state);
  EXPECT_EQ(run_capped(state, "kept = {} for i = 1, 1e9 do kept[i] = string.rep('z', 2^16) .. i end"),
            "not enough memory");
  lua_pushstring(state, std::string(1 << 20, 'p').c_str());
  lua_setglobal(state, "pushed");
  lua_getglobal(state, "pushed");
  EXPECT_EQ(lua_objlen(state, -1), std::size_t{1} << 20);
  lua_pop(state, 1);
  close_script_state(state);
}

// A native object holding bytes outside Lua's allocator, as a bitmap holds its pixels.
constexpr const char* kBlockMetatable = "test.native_block";

struct t_native_block {
  std::size_t charged;
};

int collect_native_block(lua_State* state) {
  auto* block = static_cast<t_native_block*>(luaL_checkudata(state, 1, kBlockMetatable));
  release_script_memory(state, block->charged);
  block->charged = 0;
  return 0;
}

int new_native_block(lua_State* state) {
  const auto bytes = static_cast<std::size_t>(luaL_checknumber(state, 1));
  auto* block = static_cast<t_native_block*>(lua_newuserdata(state, sizeof(t_native_block)));
  block->charged = 0;
  luaL_getmetatable(state, kBlockMetatable);
  lua_setmetatable(state, -2);
  charge_script_memory(state, bytes);
  block->charged = bytes;
  return 1;
}

void open_native_blocks(lua_State* state) {
  luaL_newmetatable(state, kBlockMetatable);
  lua_pushcfunction(state, guarded_native<collect_native_block>);
  lua_setfield(state, -2, "__gc");
  lua_pop(state, 1);
  lua_register(state, "nativeBlock", guarded_native<new_native_block>);
}

// Native bytes count against the cap as Lua's own do: kept ones are refused at the cap with
// Lua's memory error, garbage ones are collected rather than refused (the collector does not see
// them), and every charge is given back when its object goes.
TEST(ScriptMemoryCap, NativeBytesOfScriptObjectsAreCharged) {
  for (const auto& made : kStateKinds) {
    lua_State* state = made.make(kTestCap);
    luaL_openlibs(state);
    open_native_blocks(state);
    const std::size_t before = script_memory_used(state);
    EXPECT_EQ(run_capped(state, "kept = {} for i = 1, 1e3 do kept[i] = nativeBlock(2^22) end"),
              "not enough memory")
        << made.name;
    EXPECT_LE(script_memory_used(state), kTestCap) << made.name;
    EXPECT_EQ(run_capped(state, "return nativeBlock(2^30)"), "not enough memory") << made.name;
    EXPECT_EQ(run_capped(state, "kept = nil for i = 1, 100 do local b = nativeBlock(2^22) end"), "")
        << made.name;
    EXPECT_EQ(run_capped(state, "collectgarbage()"), "") << made.name;
    EXPECT_LT(script_memory_used(state), before + kTestSlack) << made.name;
    close_script_state(state);
  }
}

// Every state of the program has a cap: the audio thread's a smaller one.
TEST(ScriptMemoryCap, EveryStateHasItsDocumentedCap) {
  lua_State* state = new_owned_script_state(nullptr);
  EXPECT_EQ(script_memory_cap(state), kScriptMemoryCapBytes);
  EXPECT_GT(script_memory_used(state), 0u);
  close_script_state(state);
  state = new_owned_script_state_pooled(nullptr);
  EXPECT_EQ(script_memory_cap(state), kScriptAudioMemoryCapBytes);
  close_script_state(state);
  EXPECT_LT(kScriptAudioMemoryCapBytes, kScriptMemoryCapBytes);
}

// What a native allocates, in any of the ways C++ and C code do, is charged to the state whose
// call made it, by construction: past the cap the call ends with Lua's memory error, the state
// never holds more than its cap, and what outlives the call stays charged until it is freed, on
// whatever thread and after the state is gone.
constexpr double kMegabyte = 1 << 20;

double heap_megabytes() {
  const struct mallinfo2 figures = mallinfo2();
  return static_cast<double>(figures.uordblks + figures.hblkhd) / kMegabyte;
}

// Blocks the natives made, freed by the test (as an engine frees modules after the call).
struct Kept {
  enum Kind { kNew, kAlignedNew, kMalloc, kC } kind;
  void* block;
};
std::vector<Kept>* kept = nullptr;
constexpr std::align_val_t kKeptAlignment{64};

void free_kept() {
  for (const Kept& each : *kept) {
    if (each.kind == Kept::kNew) delete[] static_cast<char*>(each.block);
    if (each.kind == Kept::kAlignedNew) operator delete[](each.block, kKeptAlignment);
    if (each.kind == Kept::kMalloc) std::free(each.block);
    if (each.kind == Kept::kC) script_c_free(each.block);
  }
  kept->clear();
}

std::size_t size_argument(lua_State* state) {
  return static_cast<std::size_t>(luaL_checknumber(state, 1));
}

// Touched, so that the pages are really taken.
void keep(Kept::Kind kind, void* block, std::size_t bytes) {
  if (block) std::fill_n(static_cast<char*>(block), bytes, 'x');
  kept->push_back({kind, block});
}

int keep_new(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kNew, new char[bytes], bytes);
  return 0;
}

int keep_nothrow_new(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kNew, new (std::nothrow) char[bytes], bytes);
  return 0;
}

int keep_malloc(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kMalloc, std::malloc(bytes), bytes);
  return 0;
}

int keep_aligned_new(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kAlignedNew, operator new[](bytes, kKeptAlignment), bytes);
  return 0;
}

int keep_posix_memalign(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  void* block = nullptr;
  if (posix_memalign(&block, 64, bytes) != 0) block = nullptr;
  keep(Kept::kMalloc, block, bytes);
  return 0;
}

int keep_memalign(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kMalloc, memalign(64, bytes), bytes);
  return 0;
}

int keep_valloc(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kMalloc, valloc(bytes), bytes);
  return 0;
}

// A text to copy, made before any native runs (so charged to none).
const std::string kLongText(1 << 20, 't');

int keep_strdup(lua_State*) {
  keep(Kept::kMalloc, strdup(kLongText.c_str()), kLongText.size());
  return 0;
}

int keep_strndup(lua_State* state) {
  const std::size_t bytes = std::min(size_argument(state), kLongText.size());
  keep(Kept::kMalloc, strndup(kLongText.c_str(), bytes), bytes);
  return 0;
}

// A C library's allocation through the callbacks it is given.
int keep_c_library(lua_State* state) {
  const std::size_t bytes = size_argument(state);
  keep(Kept::kC, script_c_allocate(bytes), bytes);
  return 0;
}

// One native's loop of allocations, each counted as work, as a graph's voices are.
int keep_many_new(lua_State* state) {
  for (int i = 0; i < 4096; ++i) {
    count_native_work(state, 1);
    keep(Kept::kNew, new char[1 << 20], 1 << 20);
  }
  return 0;
}

// Each row alone would take 4 GB.
const struct {
  const char* native;
  lua_CFunction function;
  const char* chunk;
} kNatives[] = {
    {"new", guarded_native<keep_new>, "for i = 1, 4096 do keep(2^20) end"},
    {"nothrow new", guarded_native<keep_nothrow_new>, "for i = 1, 4096 do keep(2^20) end"},
    {"malloc", guarded_native<keep_malloc>, "for i = 1, 4096 do keep(2^20) end"},
    {"C library", guarded_native<keep_c_library>, "for i = 1, 4096 do keep(2^20) end"},
    {"one call", guarded_native<keep_many_new>, "keep()"},
    // Each of these alone would take 96 MB.
    {"aligned new", guarded_native<keep_aligned_new>, "for i = 1, 96 do keep(2^20) end"},
    {"posix_memalign", guarded_native<keep_posix_memalign>, "for i = 1, 96 do keep(2^20) end"},
    {"memalign", guarded_native<keep_memalign>, "for i = 1, 96 do keep(2^20) end"},
    {"valloc", guarded_native<keep_valloc>, "for i = 1, 96 do keep(2^20) end"},
    {"strdup", guarded_native<keep_strdup>, "for i = 1, 96 do keep(2^20) end"},
    {"strndup", guarded_native<keep_strndup>, "for i = 1, 96 do keep(2^20) end"},
};

// C++ code over malloc and its kin takes no null: past the cap its block is given, charged.
constexpr std::size_t kLargestKept = (std::size_t{1} << 20) + (std::size_t{64} << 10);

TEST(ScriptAllocations, EveryWayANativeAllocatesIsChargedAndGivenBack) {
  std::vector<Kept> blocks;
  kept = &blocks;
  for (const auto& made : kStateKinds) {
    for (const auto& row : kNatives) {
      const std::string label = std::string(made.name) + ", " + row.native;
      const double before = heap_megabytes();
      lua_State* state = made.make(kTestCap);
      luaL_openlibs(state);
      lua_register(state, "keep", row.function);
      const std::size_t idle = script_memory_used(state);
      EXPECT_EQ(run_capped(state, row.chunk), "not enough memory") << label;
      EXPECT_LE(script_memory_used(state), kTestCap + kLargestKept) << label;
      EXPECT_GT(script_memory_used(state), kTestCap - (std::size_t{2} << 20)) << label;
      EXPECT_LT(heap_megabytes() - before, kTestCap / kMegabyte + 8) << label;
      // Freed on another thread, the charge goes back to the state; the state runs on.
      std::thread(free_kept).join();
      EXPECT_LT(script_memory_used(state), idle + (std::size_t{64} << 10)) << label;
      EXPECT_EQ(run_capped(state, "local t = {} for i = 1, 1e4 do t[i] = tostring(i) end"), "")
          << label;
      // A block that outlives its state keeps its account until it is freed.
      close_script_state(state);
      free_kept();
      EXPECT_LT(heap_megabytes() - before, 2) << label;
    }
  }
  kept = nullptr;
}

// A script that goes on past each refusal (pcall) keeps nothing uncharged: what its natives were
// given is charged, and what could be refused was.
TEST(ScriptAllocations, NothingPastTheCapIsGivenUncharged) {
  std::vector<Kept> blocks;
  kept = &blocks;
  for (const auto& made : kStateKinds) {
    for (const auto& row : kNatives) {
      if (row.function == guarded_native<keep_many_new>) continue;
      const std::string label = std::string(made.name) + ", " + row.native;
      const double before = heap_megabytes();
      lua_State* state = made.make(kTestCap);
      luaL_openlibs(state);
      lua_register(state, "keep", row.function);
      const double idle = static_cast<double>(script_memory_used(state)) / kMegabyte;
      EXPECT_EQ(run_capped(state, "for i = 1, 96 do pcall(keep, 2^20) end"), "") << label;
      const double charged = static_cast<double>(script_memory_used(state)) / kMegabyte - idle;
      EXPECT_LT(heap_megabytes() - before - charged, 8) << label;
      close_script_state(state);
      free_kept();
    }
  }
  kept = nullptr;
}

// The free of a large block that was never written at its end reads nothing there: the system's
// free of such a block (mapped on its own) touches only its first page.
long minor_faults() {
  struct rusage usage {};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

extern "C" void __real_free(void* block);

// Past the most the system's allocator ever serves from its heap (32 MB), so that each block is
// mapped on its own and its last page stays untouched, whatever blocks were freed before.
long faults_of_frees(void (*release)(void*)) {
  constexpr int kBlocks = 64;
  void* blocks[kBlocks];
  for (void*& block : blocks) block = std::malloc(std::size_t{40} << 20);
  const long before = minor_faults();
  for (void* block : blocks) release(block);
  return minor_faults() - before;
}

TEST(ScriptAllocations, AFreeFaultsInNoPageTheBlockNeverTouched) {
  // The allocator's own table of large blocks is touched once, not per block.
  faults_of_frees([](void* block) { std::free(block); });
  const long system = faults_of_frees([](void* block) { __real_free(block); });
  const long ours = faults_of_frees([](void* block) { std::free(block); });
  EXPECT_LE(ours, system + 2) << "the system's free: " << system;
}

}  // namespace
