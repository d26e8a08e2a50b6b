// Global operator new and delete replaced by counting ones; the counts only matter inside a
// scope. In a program with the script runtime the blocks come from its charging allocator, as
// the program's own operator new takes them, so that natives are charged in tests too.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// The script runtime's charging allocator (script/runtime/script_allocations.h), where linked:
// outside a native it is the system's malloc.
void* script_c_allocate(std::size_t bytes) noexcept __attribute__((weak));
// A weak function that is not linked has a null address, which is how the code below picks the
// allocator at run time.
void* script_c_allocate_aligned(std::size_t alignment, std::size_t bytes) noexcept
    __attribute__((weak));
void script_c_free(void* block) noexcept __attribute__((weak));

namespace {

// Running totals over all threads, never reset; a scope therefore also sees what other threads
// allocate while it is open.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> releases{0};
thread_local bool refusing = false;

// Null when refused past a native's cap.
void* counted_malloc(std::size_t size, std::size_t alignment) noexcept {
  // Counted before the attempt, so a failed allocation counts too. Relaxed order is enough because
  // the counter guards no other data.
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which the callers would take for a failure, while operator new owes
  // a distinct non-null pointer.
  if (size == 0) size = 1;
  // Zero stands for a request without special alignment.
  if (alignment)
    return script_c_allocate_aligned ? script_c_allocate_aligned(alignment, size)
                                     : std::aligned_alloc(alignment, size);
  return script_c_allocate ? script_c_allocate(size) : std::malloc(size);
}

void* counted_allocation(std::size_t size, std::size_t alignment = 0) {
  // Thrown before counted_malloc is reached, so a refused request is not counted.
  if (refusing) throw std::bad_alloc();
  if (void* memory = counted_malloc(size, alignment)) return memory;
  throw std::bad_alloc();
}

void counted_free(void* memory) noexcept {
  // Deleting null frees nothing and is not counted.
  if (memory) releases.fetch_add(1, std::memory_order_relaxed);
  // Must mirror the choice in counted_malloc, so that a block returns to the allocator it came
  // from. Aligned blocks take the same path, as std::free accepts memory from aligned_alloc.
  if (script_c_free)
    script_c_free(memory);
  else
    std::free(memory);
}

std::size_t bytes_of(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
// The nothrow forms skip counted_allocation: failure comes back as null, and the refusing flag has
// no effect on them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return counted_malloc(size, 0);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_allocation(size, bytes_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_allocation(size, bytes_of(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted_malloc(size, bytes_of(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return counted_malloc(size, bytes_of(alignment));
}
void operator delete(void* memory) noexcept { counted_free(memory); }
void operator delete[](void* memory) noexcept { counted_free(memory); }
// Size and alignment are ignored in all the delete forms, since the free call needs only the
// pointer.
void operator delete(void* memory, std::size_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { counted_free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { counted_free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { counted_free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { counted_free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { counted_free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  counted_free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  counted_free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  counted_free(memory);
}

// Only the starting totals are stored, so scopes can nest or overlap without disturbing each
// other.
AllocationCounter::AllocationCounter()
    : start_(allocations.load()), freesStart_(releases.load()) {}
AllocationCounter::~AllocationCounter() = default;
// With 1000 at the start and 1003 now, the scope has seen 3.
std::size_t AllocationCounter::count() const { return allocations.load() - start_; }
std::size_t AllocationCounter::frees() const { return releases.load() - freesStart_; }
// The flag stays set until it is called with false, so a test has to turn it off before the
// thread's next ordinary allocation.
void refuse_allocations_on_this_thread(bool refuse) { refusing = refuse; }
