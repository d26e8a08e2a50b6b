// Message numbers, state-text lines and pair reading of the MIDI and audio I/O records.
#include "modules/midi_io/midi_io_support.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "modular/state_text.h"
#include "platform/numbers.h"

// Fills parameter answers and converts state text for the I/O records. An answer gets its kind and
// ids first, then the value member that matches the kind. A state line pads its name to a column
// before the value, and the reader takes the lines back as pairs of words until the block closes.
bool take_message_number(t_parameter_message* message, float& value) {
  if (message_midi_number(*message, value)) return true;
  message_release_text(message);
  return false;
}

namespace {

void fill_answer(const ModuleRecord* record, int parameterId, int kind,
                 t_parameter_message* message) {
  message->kind = kind;
  message->parameter_id = parameterId;
  message->module_id = record->module_id;
}

}  // namespace

void fill_int_answer(const ModuleRecord* record, int parameterId, int value,
                     t_parameter_message* message) {
  fill_answer(record, parameterId, kMessageMidiInt, message);
  message->value.as_int = value;
}

void fill_float_answer(const ModuleRecord* record, int parameterId, float value,
                       t_parameter_message* message) {
  fill_answer(record, parameterId, kMessageMidiFloat, message);
  message->value.as_float = value;
}

bool record_notifies(const ModuleRecord* record) { return record->saved && record->observer; }

void write_state_line(std::ostream& stream, const char* indent, int width, const char* name,
                      const std::string& value) {
  std::string field = name;
  // Pads only: a name that fills the width runs straight into its value, so the width must exceed
  // the longest name for the line to read back as two words.
  if (static_cast<int>(field.size()) < width) field.resize(width, ' ');
  stream << indent << ' ' << field << value << '\n';
}

void write_state_number(std::ostream& stream, const char* indent, int width, const char* name,
                        double value) {
  write_state_line(stream, indent, width, name, number_text(value));
}

bool read_state_pairs(std::istream& stream,
                      const std::function<void(const std::string&, const std::string&)>& take) {
  while (!state_block_end(stream)) {
    const std::string name = state_read_word(stream);
    const std::string value = state_read_word(stream);
    // A name without its value is where a cut text ended.
    if (name.empty() || value.empty()) return false;
    // Pairs ahead of a cut have already been handed over when the result is false.
    take(name, value);
  }
  return true;
}

bool state_flag(const std::string& text, bool& flag) {
  double x = 0;
  if (!number_parse_finite(text.c_str(), x)) return false;
  // The fraction is dropped first: 0.9 gives false, -1.5 gives true.
  flag = std::trunc(x) != 0;
  return true;
}
