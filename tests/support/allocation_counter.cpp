// Global operator new and delete replaced by counting ones; the counts only matter inside a
// scope.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> releases{0};
thread_local bool refusing = false;

void* counted_malloc(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size ? size : 1);
}

void* counted_allocation(std::size_t size) {
  if (refusing) throw std::bad_alloc();
  if (void* memory = counted_malloc(size)) return memory;
  throw std::bad_alloc();
}

void counted_free(void* memory) noexcept {
  if (memory) releases.fetch_add(1, std::memory_order_relaxed);
  std::free(memory);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size);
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
