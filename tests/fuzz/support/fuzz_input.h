// A harness's input read front to back: bytes (0 past the end) and texts of up to a length.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

class FuzzInput {
public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return more() ? data_[at_++] : 0; }
  std::string text(size_t length) {
    length = std::min(length, size_ - at_);
    std::string taken(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return taken;
  }
  // A length byte and that many bytes.
  std::string field() { return text(byte()); }
  std::string rest() { return text(size_ - at_); }
  // A number as a script may pass one: a small integer (a selector byte of 0 and a signed
  // byte), a multiple of 4, NaN, an infinity, a power of two from 2^-512 to 2^508, or any
  // double's eight bytes.
  double number() {
    switch (byte() % 6) {
      case 0: return static_cast<int8_t>(byte());
      case 1: return byte() * 4.0 - 256.0;
      case 2: return std::numeric_limits<double>::quiet_NaN();
      case 3: return (byte() & 1 ? -1 : 1) * std::numeric_limits<double>::infinity();
      case 4: return std::ldexp(1.0, byte() * 4 - 512);
      default: {
        double value = 0;
        const std::string bytes = text(sizeof value);
        std::memcpy(&value, bytes.data(), bytes.size());
        return value;
      }
    }
  }

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
