// The held state's text: a header, the count of values, each value's bits as eight hexadecimal
// digits (exact and free of any locale), then the script's text as it was.
#include "plugin/held_state.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kHeader[] = "Kestrelmoor held state 1\n";
constexpr char kCountWord[] = "values ";
constexpr size_t kCountDigits = 9;
constexpr size_t kValueDigits = 8;

size_t header_length() { return sizeof kHeader - 1; }

// Reads a line of digits of the base, at most `most` of them, up to its line end; the number of
// digits read, 0 for anything else.
size_t read_line_number(const char*& at, const char* end, unsigned base, size_t most,
                        uint64_t& number) {
  number = 0;
  size_t digits = 0;
  for (; at < end && *at != '\n'; ++at, ++digits) {
    const char c = *at;
    unsigned digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else return 0;
    if (digits == most) return 0;
    number = number * base + digit;
  }
  if (at == end) return 0;
  ++at;
  return digits;
}

}  // namespace

std::string held_state_text(const HeldState& state) {
  std::string text = kHeader;
  text += kCountWord + std::to_string(state.values.size()) + "\n";
  for (const float value : state.values) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char line[kValueDigits + 2];
    std::snprintf(line, sizeof line, "%08x\n", static_cast<unsigned>(bits));
    text += line;
  }
  return text + state.scriptText;
}

HeldStateReading read_held_state(const char* bytes, size_t length, HeldState& state,
                                 std::string& problem) {
  if (!bytes || length < header_length() || std::memcmp(bytes, kHeader, header_length()) != 0)
    return HeldStateReading::kNotHeld;
  const char* at = bytes + header_length();
  const char* const end = bytes + length;
  const size_t countWord = sizeof kCountWord - 1;
  uint64_t count = 0;
  if (static_cast<size_t>(end - at) < countWord || std::memcmp(at, kCountWord, countWord) != 0 ||
      read_line_number(at += countWord, end, 10, kCountDigits, count) == 0 ||
      count > static_cast<uint64_t>(end - at) / 2) {
    problem = "a held state whose count of values is damaged";
    return HeldStateReading::kDamaged;
  }
  // Every value takes a line: a count beyond the text's lines is damaged before any is made.
  std::vector<float> values(count);
  for (float& value : values) {
    uint64_t bits = 0;
    if (read_line_number(at, end, 16, kValueDigits, bits) != kValueDigits) {
      problem = "a held state with a damaged value";
      return HeldStateReading::kDamaged;
    }
    const uint32_t word = static_cast<uint32_t>(bits);
    std::memcpy(&value, &word, sizeof value);
    if (!std::isfinite(value)) {
      problem = "a held state with a value that is not a finite number";
      return HeldStateReading::kDamaged;
    }
  }
  state.values = std::move(values);
  state.scriptText.assign(at, end);
  return HeldStateReading::kRead;
}
