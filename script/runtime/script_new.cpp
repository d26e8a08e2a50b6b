// The program's own operator new and delete, through the charging allocator: the C++ allocations
// a script's natives make are charged to its state (script_allocations.h). A program with a
// replacement of its own (the tests' counting allocator, a sanitizer's) keeps that one: these are
// exactly the forms that allocator replaces, so that nothing else pulls this object in.
#include <cstdlib>
#include <new>

#include "script/runtime/script_allocations.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTREL_SANITIZED_NEW 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(KESTREL_SANITIZED_NEW)

namespace {
void* new_or_throw(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (script_charging()) {
    if (void* block = script_cpp_allocate(bytes)) return block;
    throw std::bad_alloc();
  }
  for (;;) {
    if (void* block = std::malloc(bytes)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* new_or_null(std::size_t bytes) noexcept {
  if (script_charging()) return script_c_allocate(bytes);
  try {
    return new_or_throw(bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

void* operator new(std::size_t bytes) { return new_or_throw(bytes); }
void* operator new[](std::size_t bytes) { return new_or_throw(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return new_or_null(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return new_or_null(bytes);
}
void operator delete(void* block) noexcept { script_c_free(block); }
void operator delete[](void* block) noexcept { script_c_free(block); }
void operator delete(void* block, std::size_t) noexcept { script_c_free(block); }
void operator delete[](void* block, std::size_t) noexcept { script_c_free(block); }

#endif
