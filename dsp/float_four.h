// Four floats side by side, each operation on them one vector instruction, and their loads and
// stores from float arrays of any alignment.
#pragma once

#include <cstring>

typedef float FloatFour __attribute__((vector_size(16)));

inline FloatFour float_four_at(const float* at) {
  FloatFour v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

inline void put_float_four(float* at, FloatFour v) { std::memcpy(at, &v, sizeof v); }
