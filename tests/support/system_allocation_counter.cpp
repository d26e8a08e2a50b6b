// The C library's allocation entry points, counted and handed on to its own implementations.
#include "tests/support/system_allocation_counter.h"

#include <atomic>

extern "C" {
// glibc's own entry points. Calling malloc from the replacement below would only call itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);
void __libc_free(void* memory);
}

namespace {

// Set up at compile time, so allocations made before main are counted too.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> releases{0};

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) {
  // Counts as one allocation and no release, even when the block moves.
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(memory, size);
}

void free(void* memory) {
  // Freeing null is allowed and releases nothing, so it is not counted.
  if (memory) releases.fetch_add(1, std::memory_order_relaxed);
  __libc_free(memory);
}

}  // extern "C"

// The totals never reset; each counter keeps its starting values and reports the difference, so
// several can overlap.
SystemAllocationCounter::SystemAllocationCounter()
    : start_(allocations.load()), freesStart_(releases.load()) {}
std::size_t SystemAllocationCounter::count() const { return allocations.load() - start_; }
std::size_t SystemAllocationCounter::frees() const { return releases.load() - freesStart_; }
