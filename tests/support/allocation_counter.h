// A counting allocator for the test build: counts every operator new while a scope is open, so
// tests can prove that the audio-thread paths allocate nothing in the steady state.
#pragma once

#include <cstddef>

class AllocationCounter {
public:
  AllocationCounter();
  ~AllocationCounter();
  std::size_t count() const;

private:
  std::size_t start_;
};
