// Creation-text fields, the sine oscillators' fine-tuning law and the bounded state reader.
#include "modules/analog/analog_support.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "modular/parameter.h"
#include "platform/numbers.h"

bool parse_creation_fields(const char* text, CreationHead& head, float* fields, int count) {
  if (!parse_creation_head(text, head)) return false;
  std::istringstream stream = creation_text_stream(text);
  std::string word;
  // Skips the two words of the head, which parse_creation_head has already read.
  stream >> word >> word;
  head.name.clear();
  for (int i = 0; stream >> word; ++i) {
    double value = 0;
    // Once count numbers are read, the next word is the name even if numeric: with count 1, "5 7"
    // after the head gives field 5 and name "7".
    if (i >= count || !number_parse_whole(word.c_str(), value)) {
      return creation_name_of(word, head.name);
    }
    if (!number_fits_float(value)) return false;
    fields[i] = static_cast<float>(value);
  }
  return true;
}

float power_fine_of_midi(float v) {
  // Each side raises a distance that is not negative, since pow gives no real result for a
  // negative base here. For v = 127 the result is about 0.245.
  if (v >= 64) return static_cast<float>(std::pow((v - 64) * 0.036375, 1.3) / 12);
  return static_cast<float>(-std::pow((64 - v) * 0.036375, 1.3) / 12);
}

int midi_of_power_fine(float fine) {
  if (fine >= 0)
    return midi_limited(int_toward_zero(std::pow(12.0 * fine, 0.7692) * 27.4914089 + 64.4));
  return midi_limited(int_toward_zero(64.4 - std::pow(-12.0 * fine, 0.7692) * 27.4914089));
}

bool state_number_within(const std::string& word, float limit, float& value) {
  float number = 0;
  if (!number_parse_finite(word.c_str(), number)) return false;
  value = std::clamp(number, -limit, limit);
  return true;
}
