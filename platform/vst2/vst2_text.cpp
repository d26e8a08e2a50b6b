// Bounded copies of texts across the VST 2 boundary.
#include "platform/vst2/vst2_text.h"

#include <cmath>
#include <cstring>

namespace {

size_t bounded_length(const char* text, size_t maxLength) {
  if (!text) return 0;
  const void* end = std::memchr(text, 0, maxLength);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - text) : maxLength;
}

}  // namespace

void write_vst_text(char* buffer, const char* text, size_t maxLength) {
  if (!buffer) return;
  size_t length = bounded_length(text, maxLength);
  std::memcpy(buffer, text ? text : "", length);
  buffer[length] = 0;
}

bool copy_text_within(char* buffer, double capacity, const char* text) {
  if (!buffer || !std::isfinite(capacity) || capacity < 1) return false;
  // A capacity beyond any buffer a host would have is taken as "enough".
  constexpr double kLargestCapacity = 1 << 30;
  size_t bytes = static_cast<size_t>(std::fmin(capacity, kLargestCapacity));
  write_vst_text(buffer, text, bytes - 1);
  return true;
}

void copy_text_padded(char* buffer, const char* text, size_t size) {
  if (!buffer) return;
  size_t length = bounded_length(text, size);
  std::memcpy(buffer, text ? text : "", length);
  std::memset(buffer + length, 0, size - length);
}
