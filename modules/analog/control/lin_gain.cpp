// The linear gain record: MIDI v gives minimum + v (maximum - minimum) / 127; the ratio and the
// granularity are stored, reported and saved for a panel and change nothing in the sound.
#include "modules/analog/control/lin_gain.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "dsp/control_signal.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "parameters/drivers.h"
#include "platform/numbers.h"

namespace lin_gain {
namespace {

constexpr int kGlideSamples = 4000;
// A blank and the name, padded with blanks to 14 characters.
constexpr size_t kStateNameWidth = 14;
// Far beyond the creation range (100), yet a gain that keeps any sane input finite.
constexpr float kStateGainLimit = 1.0e6f;

struct t_lin_gain : ModuleRecord {
  float sampling_rate;
  float step;  // gain per MIDI unit
  float minimum;
  float ratio;
  float granularity;
  t_ramp gain;
};

t_lin_gain* lin_gain_of(ModuleRecord* record) { return static_cast<t_lin_gain*>(record); }

void process_lin_gain(ModuleRecord* record, int frames) {
  t_lin_gain* g = lin_gain_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    g->gain.advance();
    out[i] = g->gain.current * in[i];
  }
}

void tick_lin_gain(ModuleRecord* record) { process_lin_gain(record, 1); }

int midi_rounded(double x) { return midi_limited(int_toward_zero(x + 0.4)); }

// A range of width 0 has no steps: its gain answers 0.
int midi_of_gain(const t_lin_gain& g) {
  return g.step == 0.0f ? 0 : midi_rounded((g.gain.target - g.minimum) / g.step);
}

int midi_of_id(const t_lin_gain& g, int id) {
  switch (id) {
    case kLinGainId: return midi_of_gain(g);
    case kLinGainRatioId: return midi_rounded(g.ratio * 127.0f);
    case kLinGainGranularityId: return midi_rounded(g.granularity * 127.0f);
  }
  return -1;
}

// A value that repeats the step a settled setting answers leaves it as it is (a get-then-set
// changes nothing).
int set_parameter_lin_gain(ModuleRecord* record, t_parameter_message* message) {
  t_lin_gain* g = lin_gain_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  const int answer = midi_of_id(*g, id);
  if (answer < 0) return 0;
  const bool settled = id != kLinGainId || g->gain.remaining == 0;
  if (settled && message_repeats_step(v, answer)) return 0;
  v = midi_limited(v);
  switch (id) {
    case kLinGainId: g->gain.retargetNanHolds(g->minimum + v * g->step); break;
    case kLinGainRatioId: g->ratio = v * taper::kInv127; break;
    case kLinGainGranularityId: g->granularity = v * taper::kInv127; break;
  }
  return 0;
}

int get_parameter_lin_gain(ModuleRecord* record, int id, t_parameter_message* message) {
  const int answer = midi_of_id(*lin_gain_of(record), id);
  message_fill_midi_int(record, id, std::max(answer, 0), message);
  return answer < 0 ? 1 : 0;
}

int save_state_lin_gain(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  t_lin_gain* g = lin_gain_of(record);
  state_write_line(stream, indentation, "gain", number_text(g->gain.target),
                   kStateNameWidth);
  state_write_line(stream, indentation, "ratio", number_text(g->ratio), kStateNameWidth);
  state_write_line(stream, indentation, "granularity", number_text(g->granularity),
                   kStateNameWidth);
  return 0;
}

// A loaded gain glides in; ratio and granularity are taken as they are.
void load_line(t_lin_gain& g, const std::string& name, const std::string& text) {
  float value = 0;
  if (!state_number_within(text, kStateGainLimit, value)) return;
  if (name == "amplitude" || name == "gain")
    g.gain.retargetNanHolds(value);
  else if (name == "ratio") g.ratio = value;
  else if (name == "granularity") g.granularity = value;
}

int load_state_lin_gain(ModuleRecord* record, std::istream& stream) {
  t_lin_gain* g = lin_gain_of(record);
  const int read = state_read_pairs(stream, [g](const std::string& name, const std::string& value) {
    load_line(*g, name, value);
  });
  if (read != 0) return -1;
  module_report_read_back(record, kLinGainId);
  return 0;
}

void reset_lin_gain(ModuleRecord* record) {
  t_ramp& gain = lin_gain_of(record)->gain;
  ramp_jump(gain, gain.target);
}

ModuleRecord* create_lin_gain(const char* creation_text) {
  CreationHead head;
  float range[2] = {0.0f, 1.0f};
  if (!parse_creation_fields(creation_text, head, range, 2)) return nullptr;
  for (float& end : range) end = std::clamp(end, -kStateGainLimit, kStateGainLimit);
  t_lin_gain* g = create_module_record<t_lin_gain>(1, 1);
  if (!g) return nullptr;
  g->sampling_rate = head.rate;
  g->step = (range[1] - range[0]) * taper::kInv127;
  g->minimum = range[0];
  g->ratio = 0.2356f;
  g->granularity = 0.1204f;
  // Silent until its gain is set, whatever its minimum.
  g->gain = ramp_at(0.0f, kGlideSamples);
  g->tick = tick_lin_gain;
  g->process = process_lin_gain;
  g->set_parameter = set_parameter_lin_gain;
  g->get_parameter = get_parameter_lin_gain;
  g->save_state = save_state_lin_gain;
  g->load_state = load_state_lin_gain;
  g->reset = reset_lin_gain;
  module_set_names(g, "lin_gain", head.name);
  return g;
}

}  // namespace
}  // namespace lin_gain

ModuleRecord* create_lin_gain(const char* creation_text) {
  return lin_gain::create_lin_gain(creation_text);
}
