// UTF-8 decoding and encoding for the case mapping and the logical file-name order.
#include "platform/utf8_text.h"

#include <locale.h>
#include <wctype.h>

#include <cwctype>

namespace {

// Walks UTF-8 text one character at a time, to rewrite it or to compare it. The loops rest on
// decode, which moves the caller's position past one well-formed sequence, or past a single byte
// with this out-of-range marker when the bytes are bad, so they keep advancing and end. The case
// mappings encode again what they decoded, the repair copies good sequences whole, and the
// comparison walks two texts in step, taking digit runs by value and other characters by folded
// code point.
constexpr char32_t kInvalidCharacter = 0xFFFFFFFF;

// 0xC0 and 0xC1 could only begin overlong two-byte forms, and 0xF5 upwards would pass U+10FFFF, so
// they get -1 just as a stray continuation byte does.
int continuation_count(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// Reads one character at text[at] and advances; kInvalidCharacter (one byte consumed) when the
// bytes there are not a well-formed sequence.
char32_t decode(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  ++at;
  if (lead < 0x80) return lead;
  const int more = continuation_count(lead);
  if (more < 0 || at + more > text.size()) return kInvalidCharacter;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three more bytes.
  // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  char32_t value = lead & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return kInvalidCharacter;
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by the number of continuation bytes. A smaller value is an overlong form, such as E0
  // 80 80 for U+0000; surrogates are refused as well.
  const char32_t smallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < smallest[more] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return kInvalidCharacter;
  at += more;
  return value;
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

template <typename Mapping>
std::string map_characters(std::string_view text, Mapping mapping) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    const char32_t c = decode(text, at);
    if (c == kInvalidCharacter) {
      out += text[start];
      continue;
    }
    const auto mapped = static_cast<char32_t>(mapping(static_cast<wint_t>(c)));
    // A mapping result beyond U+10FFFF has no UTF-8 form, so the character then stays as it was.
    encode(out, mapped <= 0x10FFFF ? mapped : c);
  }
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The order ignores case for every script, whatever locale the process runs in (the "C"
// locale maps only ASCII letters).
wint_t fold_case(wint_t c) {
  // Created once, on first use, and kept for the life of the process; without it the order falls
  // back to the current locale's mapping.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return unicode ? towlower_l(c, unicode) : std::towlower(c);
}

// Case-free key of the character at text[at]; an invalid byte sorts after every character.
long long order_key(std::string_view text, size_t& at) {
  const size_t start = at;
  const char32_t c = decode(text, at);
  if (c == kInvalidCharacter) return 0x110000 + static_cast<unsigned char>(text[start]);
  return static_cast<long long>(fold_case(static_cast<wint_t>(c)));
}

int sign(long long difference) { return difference < 0 ? -1 : (difference > 0 ? 1 : 0); }

// Compares the digit runs starting at a[i] and b[j] by value and moves both past them.
int compare_numbers(std::string_view a, size_t& i, std::string_view b, size_t& j) {
  while (i < a.size() && a[i] == '0' && i + 1 < a.size() && is_digit(a[i + 1])) ++i;
  while (j < b.size() && b[j] == '0' && j + 1 < b.size() && is_digit(b[j + 1])) ++j;
  size_t end_a = i, end_b = j;
  while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
  while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
  // With leading zeros skipped, the longer run is the larger number, and runs of equal length
  // order as text. Nothing is converted, so a run of any length cannot overflow: 10 beats 9 by
  // length, 12 beats 11 by its second digit.
  int order = sign(static_cast<long long>(end_a - i) - static_cast<long long>(end_b - j));
  if (order == 0) order = sign(a.substr(i, end_a - i).compare(b.substr(j, end_b - j)));
  i = end_a;
  j = end_b;
  return order;
}

}  // namespace

std::string utf8_upper(std::string_view text) {
  return map_characters(text, [](wint_t c) { return std::towupper(c); });
}

std::string utf8_lower(std::string_view text) {
  return map_characters(text, [](wint_t c) { return std::towlower(c); });
}

int logical_compare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const int order = compare_numbers(a, i, b, j);
      if (order != 0) return order;
      continue;
    }
    const long long ka = order_key(a, i), kb = order_key(b, j);
    if (ka != kb) return sign(ka - kb);
  }
  // One text has ended, so the one with bytes left sorts later: "file" comes before "file2". Equal
  // numbers spelled differently, as in "a07" and "a7", end here with 0.
  return sign(static_cast<long long>(a.size() - i) - static_cast<long long>(b.size() - j));
}

std::string utf8_well_formed(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    if (decode(text, at) == kInvalidCharacter)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(start, at - start));
  }
  return out;
}
