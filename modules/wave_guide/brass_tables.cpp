// The brass tables' state text: every value of a table in one word, equal neighbours as runs.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

#include "modules/wave_guide/brass_record.h"

namespace brass {

namespace {

// Any table value a text can set stays within these: the block reads them as delays, lengths and
// coefficients, and no value grows into an overflow.
constexpr double kLargestValue = 1e6;

static_assert(sizeof(t_note_vel_control) == kNotes * sizeof(double), "a row is its levels");

template <class T>
struct Flat;
template <>
struct Flat<float> {
  using Scalar = float;
  static constexpr int kPerElement = 1;
};
template <>
struct Flat<int> {
  using Scalar = int;
  static constexpr int kPerElement = 1;
};
template <>
struct Flat<t_note_vel_control> {
  using Scalar = double;
  static constexpr int kPerElement = kNotes;
};

template <class T>
const typename Flat<T>::Scalar* scalars(const std::vector<T>& v) {
  return reinterpret_cast<const typename Flat<T>::Scalar*>(v.data());
}
template <class T>
typename Flat<T>::Scalar* scalars(std::vector<T>& v) {
  return reinterpret_cast<typename Flat<T>::Scalar*>(v.data());
}

std::string value_text(double x, int digits) {
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", digits, x);
  return text;
}

// Digits that read back the same value (every int of a table has fewer than ten).
template <class S>
constexpr int kDigits = std::is_integral<S>::value ? 10 : std::numeric_limits<S>::max_digits10;

// One value: finite, within the bound, a whole number for an int table; denormals become 0.
template <class S>
bool parse_value(const char* begin, const char* end, S& out) {
  if (begin == end || end - begin > 40) return false;
  char text[41];
  std::copy(begin, end, text);
  text[end - begin] = '\0';
  char* stop = nullptr;
  errno = 0;
  const double x = std::strtod(text, &stop);
  if (stop != text + (end - begin) || !std::isfinite(x) || std::fabs(x) > kLargestValue) return false;
  if (std::is_integral<S>::value && x != std::floor(x)) return false;
  const S value = static_cast<S>(x);
  out = std::fpclassify(value) == FP_SUBNORMAL ? S(0) : value;
  return true;
}

// A run count: 1 to `left`.
bool parse_count(const char* begin, const char* end, size_t left, size_t& count) {
  if (begin == end || end - begin > 9) return false;
  count = 0;
  for (const char* c = begin; c != end; ++c) {
    if (*c < '0' || *c > '9') return false;
    count = 10 * count + static_cast<size_t>(*c - '0');
  }
  return count >= 1 && count <= left;
}

// Fills `out` (size values) from the text; false, with `out` in any state, unless the text holds
// exactly that many values.
template <class S>
bool parse_values(const std::string& text, S* out, size_t size) {
  size_t filled = 0;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char* item_end = at;
    while (item_end < end && *item_end != ',') ++item_end;
    const char* star = at;
    while (star < item_end && *star != '*') ++star;
    S value{};
    size_t count = 1;
    if (!parse_value(at, star, value)) return false;
    if (star != item_end && !parse_count(star + 1, item_end, size - filled, count)) return false;
    if (filled + count > size) return false;
    std::fill(out + filled, out + filled + count, value);
    filled += count;
    at = item_end == end ? end : item_end + 1;
    if (item_end != end && at == end) return false;  // a trailing comma
  }
  return filled == size;
}

}  // namespace

template <class T>
std::string StoredTable<T>::getStateText() const {
  using S = typename Flat<T>::Scalar;
  const S* values = scalars(this->elements);
  const size_t size = this->elements.size() * Flat<T>::kPerElement;
  std::string text;
  for (size_t k = 0; k < size;) {
    size_t run = 1;
    while (k + run < size && values[k + run] == values[k]) ++run;
    if (!text.empty()) text += ',';
    text += value_text(values[k], kDigits<S>);
    if (run > 1) text += '*' + std::to_string(run);
    k += run;
  }
  return text;
}

template <class T>
void StoredTable<T>::setStateText(const std::string& text) {
  std::vector<T> parsed(this->elements.size());
  if (!parse_values(text, scalars(parsed), parsed.size() * Flat<T>::kPerElement)) return;
  this->elements.swap(parsed);
  restored = true;
}

template class StoredTable<float>;
template class StoredTable<int>;
template class StoredTable<t_note_vel_control>;

}  // namespace brass
