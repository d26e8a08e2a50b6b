// A counter of the C library's allocations for the test build: malloc, calloc, realloc and free
// are replaced by counting ones that hand on to the C library's own, so a test can prove that a
// path reaches the system's allocator neither through operator new nor directly (as the script
// interpreter's default allocator does).
#pragma once

#include <cstddef>

class SystemAllocationCounter {
public:
  SystemAllocationCounter();
  // Allocations and reallocations while it lives, on any thread.
  std::size_t count() const;
  std::size_t frees() const;

private:
  std::size_t start_;
  std::size_t freesStart_;
};
