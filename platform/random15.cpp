// The per-thread 15-bit random source and the keyed seeds of generators of their own.
#include "platform/random15.h"

namespace {

thread_local Random15 thread_source;

// FNV-1a over the key's bytes.
constexpr uint32_t kHashPrime = 16777619u;

uint32_t hashed_byte(uint32_t hash, unsigned char byte) { return (hash ^ byte) * kHashPrime; }

// Close seeds would start nearly the same stretch of the generator's cycle (consecutive states
// give the same noise one sample apart), so the hash goes through an invertible mix: distinct
// hashes stay distinct and land far apart.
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

Random15Key& Random15Key::add(uint32_t word) {
  for (int shift = 0; shift < 32; shift += 8) hash_ = hashed_byte(hash_, (word >> shift) & 0xff);
  return *this;
}

Random15Key& Random15Key::add(const char* text) {
  for (const char* c = text; c && *c; ++c)
    hash_ = hashed_byte(hash_, static_cast<unsigned char>(*c));
  // The end of a text is part of the key, so that "ab" then "c" is not "a" then "bc".
  hash_ = hashed_byte(hash_, 0);
  return *this;
}

uint32_t Random15Key::seed() const { return scrambled(hash_); }
