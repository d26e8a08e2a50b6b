// JACK orders the cycles of a graph's clients with futexes in its shared memory, which
// ThreadSanitizer cannot see: what one client of a process writes into a port buffer and another
// client of the same process then reads looks unordered to it. A test client's reads of its port
// buffers go unwatched for the life of an UnwatchedPortReads (outside the TSan build it does
// nothing). The sanitizer stops watching writes as well meanwhile: the span holds the reads alone.
#pragma once

#include "platform/sanitizers.h"

#if KESTREL_THREAD_SANITIZER
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

class UnwatchedPortReads {
public:
  UnwatchedPortReads() {
#if KESTREL_THREAD_SANITIZER
    AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
  }
  ~UnwatchedPortReads() {
#if KESTREL_THREAD_SANITIZER
    AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  }
  UnwatchedPortReads(const UnwatchedPortReads&) = delete;
  UnwatchedPortReads& operator=(const UnwatchedPortReads&) = delete;
};
