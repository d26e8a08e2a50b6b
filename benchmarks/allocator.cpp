// The charging allocator's own cost, as the plug-in links it: a new/delete pair and a
// malloc/free pair of 64 bytes through the program's forms (the link wraps malloc and its kin,
// the allocator replaces operator new), beside the same pairs straight to the system's, and
// the pairs charged to a capped state inside a native's scope.
//
// Measured on the shared build machine (15 cores at load 12 to 18, other builds running),
// RelWithDebInfo, pinned to one core, the least of 15 repetitions:
//   new/delete            23.7 ns   (plain 12.9: 1.8x)
//   malloc/free           19.9 ns   (plain 11.4: 1.7x)
//   new/delete, charged   40.8 ns
// Medians move by half as much again on a loaded machine; the ratios held within 2x.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <new>

#include "script/runtime/script_allocations.h"
#include "script/runtime/script_memory.h"

extern "C" {
void* __real_malloc(std::size_t bytes);
void __real_free(void* block);
}

namespace {

constexpr std::size_t kBytes = 64;

using NewForm = void* (*)(std::size_t);
using DeleteForm = void (*)(void*);

// The process's own forms after ours: libstdc++'s.
NewForm plain_new() {
  static const auto form = reinterpret_cast<NewForm>(dlsym(RTLD_NEXT, "_Znwm"));
  return form;
}
DeleteForm plain_delete() {
  static const auto form = reinterpret_cast<DeleteForm>(dlsym(RTLD_NEXT, "_ZdlPv"));
  return form;
}

void BM_NewDelete(benchmark::State& state) {
  for (auto _ : state) {
    char* block = new char[kBytes];
    benchmark::DoNotOptimize(block);
    delete[] block;
  }
}
BENCHMARK(BM_NewDelete);

void BM_NewDeletePlain(benchmark::State& state) {
  const NewForm allocate = plain_new();
  const DeleteForm release = plain_delete();
  for (auto _ : state) {
    void* block = allocate(kBytes);
    benchmark::DoNotOptimize(block);
    release(block);
  }
}
BENCHMARK(BM_NewDeletePlain);

void BM_MallocFree(benchmark::State& state) {
  for (auto _ : state) {
    void* block = std::malloc(kBytes);
    benchmark::DoNotOptimize(block);
    std::free(block);
  }
}
BENCHMARK(BM_MallocFree);

void BM_MallocFreePlain(benchmark::State& state) {
  for (auto _ : state) {
    void* block = __real_malloc(kBytes);
    benchmark::DoNotOptimize(block);
    __real_free(block);
  }
}
BENCHMARK(BM_MallocFreePlain);

// Inside a native of a capped state: each block charged and given back.
void BM_NewDeleteCharged(benchmark::State& state) {
  lua_State* script = new_capped_script_state(kScriptMemoryCapBytes);
  {
    const ScriptChargingScope charging(script);
    for (auto _ : state) {
      char* block = new char[kBytes];
      benchmark::DoNotOptimize(block);
      delete[] block;
    }
  }
  close_capped_script_state(script);
}
BENCHMARK(BM_NewDeleteCharged);

}  // namespace
