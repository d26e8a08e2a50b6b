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

// While on, the throwing forms of operator new on the calling thread fail with std::bad_alloc,
// as when the system's memory runs out.
void refuse_allocations_on_this_thread(bool refuse);
