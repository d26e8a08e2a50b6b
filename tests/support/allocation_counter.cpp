// Global operator new and delete replaced by counting ones; the counts only matter inside a
// scope. In a program with the script runtime the blocks come from its charging allocator, as
// the program's own operator new takes them, so that natives are charged in tests too.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The script runtime's charging allocator (script/runtime/script_allocations.h), where linked.
bool script_charging() noexcept __attribute__((weak));
void* script_c_allocate(std::size_t bytes) noexcept __attribute__((weak));
void* script_cpp_allocate(std::size_t bytes) noexcept __attribute__((weak));
void script_c_free(void* block) noexcept __attribute__((weak));

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> releases{0};
thread_local bool refusing = false;

// As the program's own operator new takes them: a nothrow block refused past the cap, a
// throwing one given and told.
void* counted_malloc(std::size_t size, bool nothrow) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (script_charging && script_charging())
    return nothrow ? script_c_allocate(size) : script_cpp_allocate(size);
  return std::malloc(size ? size : 1);
}

void* counted_allocation(std::size_t size) {
  if (refusing) throw std::bad_alloc();
  if (void* memory = counted_malloc(size, false)) return memory;
  throw std::bad_alloc();
}

void counted_free(void* memory) noexcept {
  if (memory) releases.fetch_add(1, std::memory_order_relaxed);
  if (script_c_free)
    script_c_free(memory);
  else
    std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size, true);
}
void operator delete(void* memory) noexcept { counted_free(memory); }
void operator delete[](void* memory) noexcept { counted_free(memory); }
void operator delete(void* memory, std::size_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { counted_free(memory); }

AllocationCounter::AllocationCounter()
    : start_(allocations.load()), freesStart_(releases.load()) {}
AllocationCounter::~AllocationCounter() = default;
std::size_t AllocationCounter::count() const { return allocations.load() - start_; }
std::size_t AllocationCounter::frees() const { return releases.load() - freesStart_; }
void refuse_allocations_on_this_thread(bool refuse) { refusing = refuse; }
