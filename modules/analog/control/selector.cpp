// A selector copies its chosen input to its output; the position is kept within the inputs
// whatever a message or a state text asks for.
#include "modules/analog/control/selector.h"

#include <algorithm>
#include <string>

#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace selector {
namespace {

// A blank and the name, padded with blanks to 12 characters.
constexpr size_t kNameWidth = 12;

struct t_selector : ModuleRecord {
  float sampling_rate;
  // At least 1, as create_selector ensures; select_input needs that for a valid clamp range.
  int inputs;
  // Counts from 0, while ports count from 1.
  int selected;
};

t_selector& selector_of(ModuleRecord* record) { return *static_cast<t_selector*>(record); }

// Messages and loaded states both change the position through here, which keeps it in range. With
// 4 inputs, 2.9 selects 2, 9 selects 3 and -5 selects 0.
void select_input(t_selector& s, double position) {
  s.selected = std::clamp(int_toward_zero(position), 0, s.inputs - 1);
}

void process_selector(ModuleRecord* record, int frames) {
  // The position is read once per call, so a change takes effect with the next block and a block
  // never mixes two inputs.
  const float* in = module_input_buffer(record, selector_of(record).selected + 1);
  std::copy(in, in + frames, module_output_buffer(record, 1));
}

void tick_selector(ModuleRecord* record) { process_selector(record, 1); }

int set_selector(ModuleRecord* record, t_parameter_message* message) {
  float v = 0;
  // A physical message is read directly as a float, other kinds through message_number. Either way
  // the number is the position itself, not a fraction of a range.
  if (message->kind == kMessagePhysical) v = message->value.as_float;
  else if (!message_number(message, v)) return 0;
  if (message->parameter_id == kSelectorPositionId) select_input(selector_of(record), v);
  return 0;
}

int get_selector(ModuleRecord* record, int parameter_id, t_parameter_message* message) {
  const bool known = parameter_id == kSelectorPositionId;
  // An unknown id still fills the message, with 0; only the return value of 1 tells it from
  // position 0. The highest position, 127 with 128 inputs, still fits the MIDI range.
  message_fill_midi_int(record, parameter_id, known ? midi_limited(selector_of(record).selected) : 0,
                        message);
  return known ? 0 : 1;
}

// Saves the position counted from 0 under the name load_selector looks for, so the two must change
// together.
int save_selector(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  state_write_line(stream, indentation, "state", std::to_string(selector_of(record).selected),
                   kNameWidth);
  return 0;
}

int load_selector(ModuleRecord* record, std::istream& stream) {
  t_selector& s = selector_of(record);
  const int read = state_read_pairs(stream, [&s](const std::string& name, const std::string& text) {
    double position = 0;
    // Text that is not a finite number leaves the selection as it was, and other names are
    // skipped.
    if (name == "state" && number_parse_finite(text.c_str(), position)) select_input(s, position);
  });
  if (read != 0) return -1;
  module_report_read_back(record, kSelectorPositionId);
  return 0;
}

void set_selector_rate(ModuleRecord* record, int rate) {
  selector_of(record).sampling_rate = static_cast<float>(rate);
}

ModuleRecord* create_selector(const char* creation_text) {
  CreationHead head;
  float count = 2;
  if (!parse_creation_fields(creation_text, head, &count, 1)) return nullptr;
  // The range test comes first because converting a float outside the int range is undefined; it
  // also refuses a count that is not a number. A count of 3 passes, 2.5 does not.
  if (!(count >= 1 && count <= kMaxSelectorInputs) || count != static_cast<int>(count)) return nullptr;
  const int inputs = static_cast<int>(count);
  t_selector* s = create_module_record<t_selector>(inputs, 1);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  s->inputs = inputs;
  s->tick = tick_selector;
  s->process = process_selector;
  s->set_parameter = set_selector;
  s->get_parameter = get_selector;
  s->save_state = save_selector;
  s->load_state = load_selector;
  s->set_sampling_rate = set_selector_rate;
  // The key carries the input count, so three inputs give "selector3".
  module_set_names(s, ("selector" + std::to_string(inputs)).c_str(), head.name);
  return s;
}

}  // namespace
}  // namespace selector

ModuleRecord* create_selector(const char* creation_text) {
  // The qualifier is needed: without it this function would call itself.
  return selector::create_selector(creation_text);
}
