// A buffer filled with a canary byte before the other side writes into it, so a test sees every
// byte that was written and that nothing past a bound was touched.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

constexpr char kCanary = 0x5a;

template <size_t N>
struct CanaryBuffer {
  char bytes[N];
  CanaryBuffer() { std::memset(bytes, kCanary, N); }
  // The bytes up to the first one that still holds the canary.
  std::string written() const {
    size_t n = 0;
    while (n < N && bytes[n] != kCanary) ++n;
    return std::string(bytes, n);
  }
};
