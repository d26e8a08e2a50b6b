// Classic-locale number texts: printing as a default stream does, parsing as strtod does.
#include "platform/numbers.h"

#include <clocale>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <locale>
#include <sstream>

namespace {

locale_t classic_c_locale() {
  // Made once, on first use, and kept for the life of the process; passing it to strtod_l leaves
  // the process's locale alone.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

}  // namespace

std::string number_text(double value) {
  std::ostringstream out;
  // A new stream takes the global C++ locale, which could print a decimal comma.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

double number_parse(const char* text, const char** end) {
  char* stop = nullptr;
  const double value = strtod_l(text, &stop, classic_c_locale());
  if (end) *end = stop;
  return value;
}

bool number_parse_whole(const char* text, double& value) {
  const char* end = text;
  const double parsed = number_parse(text, &end);
  // An empty text stops where it began, and "1.5x" stops at the x; both are refused. "inf" passes
  // here.
  if (end == text || *end != '\0') return false;
  value = parsed;
  return true;
}

bool number_parse_finite(const char* text, double& value) {
  // The end is not asked for, so "12abc" reads as 12.
  const double parsed = number_parse(text, nullptr);
  if (!std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

bool number_parse_finite(const char* text, float& value) {
  double parsed = 0.0;
  // Parsing into a double first leaves value untouched on refusal: "1e39" is a finite double but
  // beyond FLT_MAX.
  if (!number_parse_finite(text, parsed) || !number_fits_float(parsed)) return false;
  value = static_cast<float>(parsed);
  return true;
}

bool number_fits_float(double value) { return std::isfinite(value) && std::fabs(value) <= FLT_MAX; }
