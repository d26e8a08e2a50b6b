// The per-thread 15-bit random source and the process-wide sequence of instance seeds.
#include "platform/random15.h"

#include <atomic>

namespace {

thread_local Random15 thread_source;

// Instances are made on any thread. Consecutive states of the generator itself would give two
// instances the same noise one sample apart, so the seeds are golden-ratio steps, each scrambled
// by an invertible mix (distinct steps give distinct seeds, scattered over the generator's cycle).
constexpr uint32_t kInstanceStep = 0x9E3779B9u;
std::atomic<uint32_t> instance_sequence{1};

uint32_t scrambled(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

}  // namespace

int random15() { return thread_source.next(); }

void random15_seed(uint32_t seed) { thread_source.seed(seed); }

uint32_t random15_instance_seed() {
  return scrambled(instance_sequence.fetch_add(kInstanceStep, std::memory_order_relaxed));
}

void random15_instance_seeds_from(uint32_t seed) {
  instance_sequence.store(seed, std::memory_order_relaxed);
}
