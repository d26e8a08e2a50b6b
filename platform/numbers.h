// Numbers as text in the classic C locale, whatever locale the host or the framework set.
#pragma once

#include <climits>
#include <cmath>
#include <string>

// Prints as a default text stream prints a double: 6 significant digits, trailing zeros dropped.
std::string number_text(double value);
// The C library's decimal conversion (leading blanks skipped, longest number prefix taken) in the
// classic locale. *end points past the number, or at text when there is none.
double number_parse(const char* text, const char** end);
// True (value set) when the text is a number with nothing after it: a word that is a number.
bool number_parse_whole(const char* text, double& value);
// State-text rule: a text without a number reads as 0; false (value untouched) when the number
// is not finite, so "nan" and "inf" from a damaged preset are refused.
bool number_parse_finite(const char* text, double& value);
// The same for a float: a number beyond the float range is refused too, since it would narrow to
// an infinity.
bool number_parse_finite(const char* text, float& value);
// True when the number is finite and narrows to a finite float.
bool number_fits_float(double value);

// 0 for a number too small to matter (every denormal, and the normals just above them), else the
// number itself. The bound is a six-digit text ("1e-37"): a kept number saved with six digits
// reads back on the same side of it, where a bound at the smallest normal would not.
constexpr float kTinyNumber = 1e-37f;
inline float flush_denormal(float value) { return std::fabs(value) < kTinyNumber ? 0.0f : value; }

// Truncation toward zero that stays defined for values beyond the int range (and 0 for NaN).
inline int int_toward_zero(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}
