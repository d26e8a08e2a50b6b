// The gain family: per channel a t_ramp of 4000 samples holds the gain, set on the MIDI scale by
// the square law 2 (v/127)^2 or sent back to unity; state lines give the targets.
#include "modules/analog/control/gain.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "modular/message_queue.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace {

constexpr int kMaxChannels = 4;
constexpr int kGlideSamples = 4000;
constexpr float kGainPerSquaredStep = 0.00012400025f;  // 2 / 127^2
// Far beyond the message range (2.0), yet a gain that keeps any sane input finite.
constexpr float kStateGainLimit = 1000.0f;

constexpr const char* kStateNames[kMaxChannels] = {"amplitude", "amplitude2", "amplitude3",
                                                  "amplitude4"};
// The name without a blank before it, padded with blanks to 13 characters.
constexpr size_t kStateNameWidth = 13;

struct t_gain : ModuleRecord {
  float sampling_rate;
  int channels;
  t_ramp gains[kMaxChannels];
};

t_gain* gain_of(ModuleRecord* record) { return static_cast<t_gain*>(record); }

void run_channel(t_ramp& gain, const float* in, float* out, int frames) {
  for (int i = 0; i < frames; ++i) {
    gain.advance();
    out[i] = gain.current * in[i] + kDenormalOffset;
  }
}

void process_gain(ModuleRecord* record, int frames) {
  t_gain* g = gain_of(record);
  for (int c = 0; c < g->channels; ++c)
    run_channel(g->gains[c], module_input_buffer(record, c + 1),
                module_output_buffer(record, c + 1), frames);
}

void tick_gain(ModuleRecord* record) { process_gain(record, 1); }

// A reset (a restore, a resume, All Sound Off) starts the graph from rest: a glide under way
// ends at its target, so a restored instance plays at its stored gains from its first block.
void reset_gain(ModuleRecord* record) {
  t_gain* g = gain_of(record);
  for (int c = 0; c < g->channels; ++c) ramp_jump(g->gains[c], g->gains[c].target);
}

float gain_value_of_midi(float v) {
  const float step = std::clamp(v, 0.0f, 127.0f);
  return step * step * kGainPerSquaredStep;
}

int midi_of_gain(float gain) {
  return midi_limited(int_toward_zero(std::sqrt(0.5f * gain) * 127.0f + 0.5f));
}

// Ids 2c - 1 set channel c's gain, ids 2c send it to unity. A value that reads back as the
// step a settled gain answers leaves it as it is, so a get-then-set changes nothing.
int set_parameter_gain(ModuleRecord* record, t_parameter_message* message) {
  t_gain* g = gain_of(record);
  const int id = message->parameter_id;
  float v = 0;
  const bool number = message_number(message, v) && std::isfinite(v);
  if (id < 1 || id > 2 * g->channels) return 0;
  t_ramp& gain = g->gains[(id - 1) / 2];
  if (id % 2 == 0) {
    gain.retargetNanHolds(1.0f);
    return 0;
  }
  if (!number) return 0;
  const bool settled = gain.remaining == 0;
  if (settled && message_repeats_step(v, midi_of_gain(gain.target))) return 0;
  gain.retargetNanHolds(gain_value_of_midi(v));
  return 0;
}

int get_parameter_gain(ModuleRecord* record, int id, t_parameter_message* message) {
  t_gain* g = gain_of(record);
  const bool gain_id = id >= 1 && id < 2 * g->channels && id % 2 == 1;
  message_fill_midi_int(record, id, gain_id ? midi_of_gain(g->gains[id / 2].target) : 0, message);
  return gain_id ? 0 : 1;
}

int save_state_gain(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  t_gain* g = gain_of(record);
  for (int c = 0; c < g->channels; ++c)
    state_write_field(stream, indentation, kStateNames[c], number_text(g->gains[c].target),
                      kStateNameWidth);
  return 0;
}

bool state_gain(const std::string& word, float& gain) {
  return state_number_within(word, kStateGainLimit, gain);
}

int channel_of_state_name(const std::string& name) {
  for (int c = 0; c < kMaxChannels; ++c)
    if (name == kStateNames[c]) return c;
  return -1;
}

// The old form: a bare list of numbers, channels 1..N in turn, each gliding in. The closing
// brace ends it even inside a group, so a short group cannot read past the block.
bool load_number_groups(t_gain* g, std::istream& stream) {
  for (int c = 0; !state_block_end(stream); c = (c + 1) % g->channels) {
    const std::string word = state_read_word(stream);
    if (word.empty()) return false;
    float gain = 0;
    if (state_gain(word, gain)) g->gains[c].retargetNanHolds(gain);
  }
  return true;
}

// Name and value pairs: the gain jumps to its value.
bool load_named_gains(t_gain* g, std::istream& stream) {
  const int read = state_read_pairs(stream, [g](const std::string& name, const std::string& value) {
    const int c = channel_of_state_name(name);
    float gain = 0;
    if (c >= 0 && c < g->channels && state_gain(value, gain)) ramp_jump(g->gains[c], gain);
  });
  return read == 0;
}

int load_state_gain(ModuleRecord* record, std::istream& stream) {
  t_gain* g = gain_of(record);
  while (std::isspace(stream.peek())) stream.get();
  const int next = stream.peek();
  const bool read = next >= '0' && next <= '9' ? load_number_groups(g, stream)
                                               : load_named_gains(g, stream);
  if (!read) return -1;
  for (int c = 1; c <= g->channels; ++c) module_report_read_back(record, gain_channel_id(c));

  return 0;
}

ModuleRecord* create_gain_channels(const char* creation_text, int channels, const char* key) {
  CreationHead head;
  float smooth = 0;
  if (!parse_creation_fields(creation_text, head, &smooth, 1)) return nullptr;
  t_gain* g = create_module_record<t_gain>(channels, channels);
  if (!g) return nullptr;
  g->sampling_rate = head.rate;
  g->channels = channels;
  for (t_ramp& gain : g->gains) gain = ramp_at(0.0f, kGlideSamples);
  g->tick = tick_gain;
  g->process = process_gain;
  g->reset = reset_gain;
  g->set_parameter = set_parameter_gain;
  g->get_parameter = get_parameter_gain;
  g->save_state = save_state_gain;
  g->load_state = load_state_gain;
  module_set_names(g, key, head.name);
  return g;
}

}  // namespace

ModuleRecord* create_gain(const char* creation_text) {
  return create_gain_channels(creation_text, 1, "gain");
}
ModuleRecord* create_gain2(const char* creation_text) {
  return create_gain_channels(creation_text, 2, "gain2");
}
ModuleRecord* create_gain3(const char* creation_text) {
  return create_gain_channels(creation_text, 3, "gain3");
}
ModuleRecord* create_gain4(const char* creation_text) {
  return create_gain_channels(creation_text, 4, "gain4");
}
