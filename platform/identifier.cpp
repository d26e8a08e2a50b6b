// The identifier rule on a fixed buffer and on a string object.
#include "platform/identifier.h"

#include <cstring>

namespace {

// Plain ranges keep the rule independent of the locale. Each byte is judged alone: "9a-b" becomes
// "_a_b", and a two-byte UTF-8 letter becomes "__".
char identifier_char(char c, bool first) {
  const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  const bool digit = c >= '0' && c <= '9';
  return letter || (digit && !first) ? c : '_';
}

}  // namespace

void make_identifier(char* text, size_t capacity) {
  if (!text || capacity == 0) return;
  // The length stops at capacity, so a text without a terminator is not read past its buffer.
  const size_t length = strnlen(text, capacity);
  if (length == 0) {
    // "_" and its terminator need two bytes.
    if (capacity >= 2) text[0] = '_', text[1] = '\0';
    return;
  }
  for (size_t i = 0; i < length; ++i) text[i] = identifier_char(text[i], i == 0);
}

std::string& make_identifier_string(std::string& text) {
  if (text.empty()) text.push_back('_');
  for (size_t i = 0; i < text.size(); ++i) text[i] = identifier_char(text[i], i == 0);
  return text;
}
