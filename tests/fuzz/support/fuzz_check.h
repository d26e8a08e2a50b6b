// The harnesses' verdict: a broken invariant prints what broke and traps, so libFuzzer keeps the
// input as a crash.
#pragma once

#include <cstdio>
#include <string>

[[noreturn]] inline void fuzz_fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

inline void fuzz_check(bool holds, const char* what, const std::string& detail = {}) {
  if (!holds) fuzz_fail(what, detail);
}
