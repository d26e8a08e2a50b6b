// What the calling thread asks of the allocator and of the locks while a scope is open: the
// program's malloc family and pthread mutex calls are replaced by counting ones, so code in a
// library loaded with dlopen is counted as well as the program's own.
#pragma once

#include <cstddef>

class AudioThreadCalls {
public:
  AudioThreadCalls();
  ~AudioThreadCalls();
  AudioThreadCalls(const AudioThreadCalls&) = delete;
  AudioThreadCalls& operator=(const AudioThreadCalls&) = delete;

  // Allocations, reallocations and frees.
  std::size_t memoryCalls() const;
  std::size_t lockCalls() const;
  // Whether this build counts at all: a sanitizer build counts nothing.
  static bool counts();
};
