// The panpot record: every 101 samples the angle and the modulation give a position d, each
// output's gain glides over 100 samples to p(d) or p(0.25 - d) with p(x) = 6 sqrt 3 x (1-x) (1-2x).
#include "modules/analog/control/panpot.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

#include "dsp/control_signal.h"
#include "dsp/pan_curve.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "parameters/drivers.h"
#include "platform/numbers.h"

namespace panpot {
namespace {

constexpr int kGlideSamples = 100;
constexpr int kUpdatePeriod = 100;  // an update every 101 samples
// A blank and the name, padded with blanks to 14 characters.
constexpr size_t kStateNameWidth = 14;
// Settings from outside are held here: beyond it the curve's cube leaves the float range.
constexpr float kSettingLimit = 1000.0f;

struct t_panpot : ModuleRecord {
  float sampling_rate;
  t_ramp gain_a;  // output 1 in blocks, output 2 frame by frame
  t_ramp gain_b;
  float angle;
  float modulation;
  int countdown;
};

t_panpot* panpot_of(ModuleRecord* record) { return static_cast<t_panpot*>(record); }

// The modulation swings the position around the angle by up to the distance to the nearer end.
float position(const t_panpot& p, float m) {
  if (p.angle < 0.5f) return 0.25f * p.angle * (p.modulation * m + 1.0f);
  return 0.25f * ((1.0f - p.angle) * m * p.modulation + p.angle);
}

// True on the samples that retarget the gains.
bool update_due(t_panpot& p) { return control_due(p.countdown, kUpdatePeriod); }

// A modulation sample that is not a number (or infinite) moves nothing.
float modulation_sample(float m) {
  return std::isfinite(m) ? std::clamp(m, -kSettingLimit, kSettingLimit) : 0.0f;
}

// One sample: on an update `toward` heads for p(d) and `away` for p(0.25 - d); then both glide.
void pan_sample(t_panpot& p, float x, float m, t_ramp& toward, t_ramp& away, float& a, float& b) {
  if (update_due(p)) {
    const float d = position(p, modulation_sample(m));
    toward.retargetNanHolds(pan_curve(d));
    away.retargetNanHolds(pan_curve(0.25f - d));
  }
  p.gain_a.advance();
  p.gain_b.advance();
  a = x * p.gain_a.current;
  b = x * p.gain_b.current;
}

void process_panpot(ModuleRecord* record, int frames) {
  t_panpot* p = panpot_of(record);
  const float* in = module_input_buffer(record, 1);
  const float* mod = module_input_buffer(record, 2);
  float* left = module_output_buffer(record, 1);
  float* right = module_output_buffer(record, 2);
  for (int i = 0; i < frames; ++i)
    pan_sample(*p, in[i], mod[i], p->gain_b, p->gain_a, left[i], right[i]);
}

// Frame by frame the outputs are exchanged against the blocks.
void tick_panpot(ModuleRecord* record) {
  t_panpot* p = panpot_of(record);
  pan_sample(*p, module_input_buffer(record, 1)[0], module_input_buffer(record, 2)[0], p->gain_a,
             p->gain_b, module_output_buffer(record, 1)[0], module_output_buffer(record, 2)[0]);
}

float* setting_of(t_panpot& p, int id) {
  if (id == kPanpotAngleId) return &p.angle;
  return id == kPanpotModulationId ? &p.modulation : nullptr;
}

int midi_of_setting(float value) { return midi_limited(int_toward_zero(127.0f * value + 0.5f)); }

// A value that repeats the step a setting answers leaves it as it is.
int set_parameter_panpot(ModuleRecord* record, t_parameter_message* message) {
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  float* setting = setting_of(*panpot_of(record), message->parameter_id);
  if (!setting || message_repeats_step(v, midi_of_setting(*setting))) return 0;
  *setting = midi_limited(v) * taper::kInv127;
  return 0;
}

int get_parameter_panpot(ModuleRecord* record, int id, t_parameter_message* message) {
  const float* setting = setting_of(*panpot_of(record), id);
  message_fill_midi_int(record, id, setting ? midi_of_setting(*setting) : 0, message);
  return setting ? 0 : 1;
}

int save_state_panpot(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  t_panpot* p = panpot_of(record);
  state_write_line(stream, indentation, "angle", number_text(p->angle), kStateNameWidth);
  state_write_line(stream, indentation, "modulation", number_text(p->modulation),
                   kStateNameWidth);
  return 0;
}

int load_state_panpot(ModuleRecord* record, std::istream& stream) {
  t_panpot* p = panpot_of(record);
  const int read = state_read_pairs(stream, [p](const std::string& name, const std::string& text) {
    float value = 0;
    float* setting = name == "angle" ? &p->angle : name == "modulation" ? &p->modulation : nullptr;
    if (setting && state_number_within(text, kSettingLimit, value)) *setting = value;
  });
  if (read != 0) return -1;
  module_report_read_back(record, kPanpotAngleId);
  module_report_read_back(record, kPanpotModulationId);
  return 0;
}

void set_sampling_rate_panpot(ModuleRecord* record, int rate) {
  panpot_of(record)->sampling_rate = static_cast<float>(rate);
}

ModuleRecord* create_panpot(const char* creation_text) {
  CreationHead head;
  float fields[2] = {0.5f, 0.5f};
  if (!parse_creation_fields(creation_text, head, fields, 2)) return nullptr;
  t_panpot* p = create_module_record<t_panpot>(2, 2);
  if (!p) return nullptr;
  p->sampling_rate = head.rate;
  p->gain_a = ramp_at(0.0f, kGlideSamples);
  p->gain_b = ramp_at(0.0f, kGlideSamples);
  p->angle = std::clamp(fields[0], -kSettingLimit, kSettingLimit);
  p->countdown = kUpdatePeriod;
  p->tick = tick_panpot;
  p->process = process_panpot;
  p->set_parameter = set_parameter_panpot;
  p->get_parameter = get_parameter_panpot;
  p->save_state = save_state_panpot;
  p->load_state = load_state_panpot;
  p->set_sampling_rate = set_sampling_rate_panpot;
  module_set_names(p, "panpot", head.name);
  return p;
}

}  // namespace
}  // namespace panpot

ModuleRecord* create_panpot(const char* creation_text) {
  return panpot::create_panpot(creation_text);
}
