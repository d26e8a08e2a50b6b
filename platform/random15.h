// The 15-bit random source (0..32767) that the module formulas assume. Each thread has its own
// sequence, seeded 1 until random15_seed is called, so a render is repeatable; Random15 is an
// independent generator for code that wants its own injectable seed, and Random15Key makes such
// a seed from what identifies its owner.
#pragma once

#include <cstdint>

constexpr int kRandom15Max = 32767;

struct Random15 {
  uint32_t state = 1;

  explicit Random15(uint32_t seed = 1) : state(seed) {}
  void seed(uint32_t value) { state = value; }
  int next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fff);
  }
};

int random15();
void random15_seed(uint32_t seed);

// A seed from a key of words and texts added in order: the same key always gives the same seed,
// so an owner identified alike plays the same noise again; keys that differ give seeds scattered
// over the generator's cycle, so their owners play unrelated noise.
class Random15Key {
public:
  Random15Key& add(uint32_t word);
  // A null text counts as an empty one.
  Random15Key& add(const char* text);
  uint32_t seed() const;

private:
  uint32_t hash_ = 2166136261u;
};
