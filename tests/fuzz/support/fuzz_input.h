// A harness's input read front to back: bytes (0 past the end) and texts of up to a length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};
