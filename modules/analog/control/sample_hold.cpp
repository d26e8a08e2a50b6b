// The sample and hold samples on the first frame its trigger is above 0.1 and re-arms only once
// the trigger is below 0.1 and the manual control is released; the inverter negates.
#include "modules/analog/control/sample_hold.h"

#include <string>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace {

// ---- hold

enum HoldState { kWaitingForEdge = 0, kManualPending = 1, kWaitingForFall = 2 };

struct t_hold : ModuleRecord {
  float sampling_rate;
  float held;
  // The last control value cut to a whole number; anything but 0 means pressed and blocks
  // re-arming.
  int manual;
  // A HoldState: a sample moves it to kWaitingForFall, the release of both sources back to
  // kWaitingForEdge, and a press to kManualPending from any state.
  int state;
};

void process_hold(ModuleRecord* record, int frames) {
  t_hold* h = static_cast<t_hold*>(record);
  const float* trigger = module_input_buffer(record, 1);
  const float* x = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    // A pending press samples whatever the trigger does. With triggers 0, 0.5, 0.5, 0, 0.5 and
    // inputs 1, 2, 3, 4, 5, an armed record takes 2 on the second frame, re-arms on the fourth and
    // takes 5 on the fifth.
    if ((h->state == kWaitingForEdge && trigger[i] > kGateThreshold) || h->state == kManualPending) {
      h->held = x[i];
      h->state = kWaitingForFall;
    } else if (h->state == kWaitingForFall && h->manual == 0 && trigger[i] < kGateThreshold) {
      h->state = kWaitingForEdge;
    }
    // Written after the state step, so the frame that samples already puts out the new value.
    out[i] = h->held;
  }
}

void tick_hold(ModuleRecord* record) { process_hold(record, 1); }

int set_hold(ModuleRecord* record, t_parameter_message* message) {
  t_hold* h = static_cast<t_hold*>(record);
  float v = 0;
  if (!message_number(message, v) || message->parameter_id != kHoldControlId) return 0;
  // The fraction is dropped first, so 0.6 counts as released.
  h->manual = int_toward_zero(v);
  // Each nonzero message asks for a new sample, even if the control was already pressed. A release
  // leaves the state alone, so a press and release between two blocks still samples once, on the
  // next frame processed.
  if (h->manual != 0) h->state = kManualPending;
  return 0;
}

// An unknown id returns 1 and leaves the message untouched; any nonzero control value is answered
// as 1.
int get_hold(ModuleRecord* record, int parameter_id, t_parameter_message* message) {
  if (parameter_id != kHoldControlId) return 1;
  message_fill_midi_int(record, parameter_id, static_cast<t_hold*>(record)->manual != 0 ? 1 : 0,
                        message);
  return 0;
}

// The creation text has no rate, so it is stored here; process_hold works per frame and does not
// use it.
void set_hold_rate(ModuleRecord* record, int rate) {
  static_cast<t_hold*>(record)->sampling_rate = static_cast<float>(rate);
}

// The block size, a whole number, then the name.
bool parse_hold_text(const char* text, std::string& name) {
  std::istringstream stream = creation_text_stream(text);
  std::string word;
  double block = 0;
  if (!(stream >> word) || !number_parse_whole(word.c_str(), block)) return false;
  // Extraction at the end of the text leaves the string unchanged. Without this clear, a text
  // holding only the block size would pass that number on as the name.
  word.clear();
  stream >> word;
  return creation_name_of(word, name);
}

// ---- inverter

struct t_inverter : ModuleRecord {
  float sampling_rate;
};

void process_inverter(ModuleRecord* record, int frames) {
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) out[i] = -in[i];
}

void tick_inverter(ModuleRecord* record) { process_inverter(record, 1); }

}  // namespace

ModuleRecord* create_hold(const char* creation_text) {
  std::string name;
  if (!parse_hold_text(creation_text, name)) return nullptr;
  t_hold* h = create_module_record<t_hold>(2, 1);
  if (!h) return nullptr;
  h->tick = tick_hold;
  h->process = process_hold;
  h->set_parameter = set_hold;
  h->get_parameter = get_hold;
  h->save_state = write_nothing;
  h->load_state = load_state_skipping;
  h->set_sampling_rate = set_hold_rate;
  module_set_names(h, "hold", name);
  return h;
}

ModuleRecord* create_inverter(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_inverter* inverter = create_module_record<t_inverter>(1, 1);
  if (!inverter) return nullptr;
  inverter->sampling_rate = head.rate;
  inverter->tick = tick_inverter;
  inverter->process = process_inverter;
  module_set_names(inverter, "inverter", head.name);
  return inverter;
}
