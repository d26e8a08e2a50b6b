// The per-thread 15-bit random source.
#include "platform/random15.h"

namespace {

thread_local Random15 thread_source;

}  // namespace

int random15() { return thread_source.next(); }

void random15_seed(uint32_t seed) { thread_source.seed(seed); }
