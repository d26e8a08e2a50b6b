// Creation-text fields and the get-then-set rule of the control-module records.
#include "modules/analog/analog_support.h"

#include <sstream>
#include <string>

#include "modular/module_record.h"
#include "modular/parameter.h"
#include "platform/numbers.h"

bool parse_creation_fields(const char* text, CreationHead& head, float* fields, int count) {
  if (!parse_creation_head(text, head)) return false;
  std::istringstream stream = creation_text_stream(text);
  std::string word;
  stream >> word >> word;
  head.name.clear();
  for (int i = 0; stream >> word; ++i) {
    double value = 0;
    if (i >= count || !number_parse_whole(word.c_str(), value)) {
      return creation_name_of(word, head.name);
    }
    if (!number_fits_float(value)) return false;
    fields[i] = static_cast<float>(value);
  }
  return true;
}

bool message_repeats_step(float v, int answer) {
  return midi_limited(int_toward_zero(v)) == v && answer == v;
}
