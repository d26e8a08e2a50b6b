// A counting allocator for the test build: counts every operator new and every delete of
// memory while a scope is open, so tests can prove that the audio-thread paths neither allocate
// nor free in the steady state.
#pragma once

#include <cstddef>

class AllocationCounter {
public:
  AllocationCounter();
  ~AllocationCounter();
  std::size_t count() const;
  std::size_t frees() const;

private:
  std::size_t start_;
  std::size_t freesStart_;
};
