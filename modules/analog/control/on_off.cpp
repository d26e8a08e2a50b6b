// The on/off switches: a channel's gain fades linearly between 0 and 1 over 4000 samples; idle,
// a gain of 0.1 or more passes the input unchanged and a lower one gives exact zeros.
#include "modules/analog/control/on_off.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "dsp/control_signal.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace on_off {
namespace {

constexpr int kMaxChannels = 4;
constexpr int kFadeSamples = 4000;
constexpr float kOnLevel = 0.1f;
// A loaded gain is held here: far beyond the switch's 0 and 1, yet finite for any sane input.
constexpr float kStateGainLimit = 1000.0f;

constexpr const char* kStateNames[kMaxChannels] = {"on_off", "on_off2", "on_off3", "on_off4"};
// `on_off` writes a blank and its name in 14 characters; the others their names in 12.
constexpr size_t kSingleNameWidth = 14;
constexpr size_t kFieldWidth = 12;

struct t_on_off : ModuleRecord {
  float sampling_rate;
  int channels;
  int first_lamp;  // the lamp id of channel 1
  t_ramp gains[kMaxChannels];
};

t_on_off* switch_of(ModuleRecord* record) { return static_cast<t_on_off*>(record); }

float switched_sample(t_ramp& gain, float x) {
  if (gain.remaining != 0) {
    gain.advance();
    return gain.current * x;
  }
  return gain.current < kOnLevel ? 0.0f : x;
}

void on_off_run_channel(t_ramp& gain, const float* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) out[i] = switched_sample(gain, in[i]);
}

// The single switch decides once per block: a fade that ends inside it multiplies the rest of
// the block by the final gain.
void run_single(t_ramp& gain, const float* in, float* out, int frames) {
  if (gain.remaining == 0) {
    if (gain.current < kOnLevel) std::fill(out, out + frames, 0.0f);
    else std::copy(in, in + frames, out);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    gain.advance();
    out[i] = gain.current * in[i];
  }
}

void process_on_off(ModuleRecord* record, int frames) {
  t_on_off* s = switch_of(record);
  if (s->channels == 1) {
    run_single(s->gains[0], module_input_buffer(record, 1), module_output_buffer(record, 1),
               frames);
    return;
  }
  for (int c = 0; c < s->channels; ++c)
    on_off_run_channel(s->gains[c], module_input_buffer(record, c + 1),
                       module_output_buffer(record, c + 1), frames);
}

void tick_on_off(ModuleRecord* record) {
  t_on_off* s = switch_of(record);
  for (int c = 0; c < s->channels; ++c)
    module_output_buffer(record, c + 1)[0] =
        switched_sample(s->gains[c], module_input_buffer(record, c + 1)[0]);
}

// The channel a switch id or a lamp id belongs to, or -1.
int channel_of_id(const t_on_off& s, int id) {
  if (id >= 1 && id <= s.channels) return id - 1;
  if (id >= s.first_lamp && id < s.first_lamp + s.channels) return id - s.first_lamp;
  return -1;
}

int set_parameter_on_off(ModuleRecord* record, t_parameter_message* message) {
  t_on_off* s = switch_of(record);
  float v = 0;
  if (!message_number(message, v)) return 0;
  const int id = message->parameter_id;
  if (id < 1 || id > s->channels) return 0;
  t_ramp& gain = s->gains[id - 1];
  const bool on = int_toward_zero(v) != 0;
  // Repeating the state a settled channel answers leaves its gain as it is.
  if (gain.remaining == 0 && on == (gain.target > kOnLevel)) return 0;
  gain.retargetNanHolds(on ? 1.0f : 0.0f);
  // The lamp shows the switch even while the record is not saved.
  if (record->observer) record->observer->writeFromModule(record, s->first_lamp + id - 1);
  return 0;
}

int get_parameter_on_off(ModuleRecord* record, int id, t_parameter_message* message) {
  t_on_off* s = switch_of(record);
  const int c = channel_of_id(*s, id);
  message_fill_midi_int(record, id, c >= 0 && s->gains[c].target > kOnLevel ? 1 : 0, message);
  return c >= 0 ? 0 : 1;
}

int save_state_on_off(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  t_on_off* s = switch_of(record);
  if (s->channels == 1) {
    state_write_line(stream, indentation, kStateNames[0], number_text(s->gains[0].target),
                     kSingleNameWidth);
    return 0;
  }
  for (int c = 0; c < s->channels; ++c)
    state_write_field(stream, indentation, kStateNames[c], number_text(s->gains[c].target),
                      kFieldWidth);
  return 0;
}

bool on_off_state_gain(const std::string& word, float& gain) {
  return state_number_within(word, kStateGainLimit, gain);
}

int channel_of_name(const t_on_off& s, const std::string& name) {
  for (int c = 0; c < s.channels; ++c)
    if (name == kStateNames[c]) return c;
  return -1;
}

// A named value switches at once, without a fade.
int load_named(t_on_off* s, std::istream& stream) {
  return state_read_pairs(stream, [s](const std::string& name, const std::string& value) {
    const int c = channel_of_name(*s, name);
    float gain = 0;
    if (c >= 0 && on_off_state_gain(value, gain)) ramp_jump(s->gains[c], gain);
  });
}

// The old form: bare numbers, channels 1..N in turn; two channels jump, three and four fade.
// The closing brace ends it even inside a group.
int load_number_groups(t_on_off* s, std::istream& stream) {
  for (int c = 0; !state_block_end(stream); c = (c + 1) % s->channels) {
    const std::string word = state_read_word(stream);
    if (word.empty()) return -1;
    float gain = 0;
    if (!on_off_state_gain(word, gain)) continue;
    if (s->channels == 2) ramp_jump(s->gains[c], gain);
    else s->gains[c].retargetNanHolds(gain);
  }
  return 0;
}

int load_state_on_off(ModuleRecord* record, std::istream& stream) {
  t_on_off* s = switch_of(record);
  while (std::isspace(stream.peek())) stream.get();
  const int next = stream.peek();
  const bool old_form = s->channels > 1 && next >= '0' && next <= '9';
  if ((old_form ? load_number_groups(s, stream) : load_named(s, stream)) != 0) return -1;
  for (int c = 0; c < s->channels; ++c) module_report_read_back(record, c + 1);
  for (int c = 0; c < s->channels; ++c) module_report_read_back(record, s->first_lamp + c);
  return 0;
}

void set_sampling_rate_on_off(ModuleRecord* record, int rate) {
  switch_of(record)->sampling_rate = static_cast<float>(rate);
}

ModuleRecord* create_switches(const char* creation_text, int channels, const char* key,
                              int first_lamp) {
  CreationHead head;
  if (!parse_creation_fields(creation_text, head, nullptr, 0)) return nullptr;
  t_on_off* s = create_module_record<t_on_off>(channels, channels);
  if (!s) return nullptr;
  s->sampling_rate = head.rate;
  s->channels = channels;
  s->first_lamp = first_lamp;
  for (t_ramp& gain : s->gains) gain = ramp_at(0.0f, kFadeSamples);
  s->tick = tick_on_off;
  s->process = process_on_off;
  s->set_parameter = set_parameter_on_off;
  s->get_parameter = get_parameter_on_off;
  s->save_state = save_state_on_off;
  s->load_state = load_state_on_off;
  s->set_sampling_rate = set_sampling_rate_on_off;
  module_set_names(s, key, head.name);
  return s;
}

}  // namespace
}  // namespace on_off

ModuleRecord* create_on_off(const char* creation_text) {
  return on_off::create_switches(creation_text, 1, "on_off", kOnOffFirstLamp);
}
ModuleRecord* create_on_off2(const char* creation_text) {
  return on_off::create_switches(creation_text, 2, "on_off2", kOnOff2FirstLamp);
}
ModuleRecord* create_on_off3(const char* creation_text) {
  return on_off::create_switches(creation_text, 3, "on_off3", kOnOff3FirstLamp);
}
ModuleRecord* create_on_off4(const char* creation_text) {
  return on_off::create_switches(creation_text, 4, "on_off4", kOnOff4FirstLamp);

}
