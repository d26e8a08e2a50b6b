// Creation-text fields, message numbers and observer reports of the control-module records.
#include "modules/analog/analog_support.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "modular/message_queue.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace {

// A word that is a number and nothing else.
bool whole_number(const std::string& word, double& value) {
  const char* end = word.c_str();
  value = number_parse(word.c_str(), &end);
  return end != word.c_str() && *end == '\0';
}

bool fits_float(double value) {
  return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

}  // namespace

bool parse_creation_fields(const char* text, CreationHead& head, float* fields, int count) {
  if (!parse_creation_head(text, head)) return false;
  std::istringstream stream = creation_text_stream(text);
  std::string word;
  stream >> word >> word;
  head.name.clear();
  for (int i = 0; stream >> word; ++i) {
    double value = 0;
    if (i >= count || !whole_number(word, value)) {
      head.name = word.substr(0, kMaxCreationName);
      return true;
    }
    if (!fits_float(value)) return false;
    fields[i] = static_cast<float>(value);
  }
  return true;
}

bool message_finite_number(t_parameter_message* message, float& value) {
  const bool number = message_midi_number(*message, value);
  message_release_text(message);
  return number && std::isfinite(value);
}

int midi_step(double x) {
  const int step = int_toward_zero(x);
  return step < 0 ? 0 : (step > 127 ? 127 : step);
}

bool message_repeats_step(float v, int answer) {
  return midi_step(v) == v && answer == v;
}

int answer_midi_int(ModuleRecord* record, int id, int value, t_parameter_message* message) {
  message->kind = kMessageMidiInt;
  message->parameter_id = id;
  message->module_id = record->module_id;
  message->value.as_int = value;
  return 0;
}

void report_int(ModuleRecord* record, int index, int value) {
  if (record->saved && record->observer) record->observer->writeInt(record, index, value);
}

void report_read_back(ModuleRecord* record, std::initializer_list<int> ids) {
  if (!record->saved || !record->observer) return;
  for (int id : ids) record->observer->writeFromModule(record, id);
}

void write_state_line(std::ostream& stream, const char* indentation, std::string_view field,
                      size_t width, const std::string& value) {
  stream << indentation << field;
  for (size_t i = field.size(); i < width; ++i) stream << ' ';
  stream << value << '\n';
}
