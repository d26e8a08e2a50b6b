// Flush-to-zero for the span of a block: a resonator left to ring out decays through the
// denormal range, where each operation costs a hundred times more, long after it is inaudible.
// Without the guard, filters keep out of that range with a tiny offset on their signal.
#pragma once

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

constexpr float kDenormalOffset = 1e-22f;

class DenormalGuard {
public:
#if defined(__SSE__)
  // Flush-to-zero (bit 15) and denormals-are-zero (bit 6); the caller's mode comes back after.
  DenormalGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~DenormalGuard() { _mm_setcsr(saved_); }

private:
  unsigned saved_;
#else
  DenormalGuard() = default;
#endif
public:
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;
};
