// The magnetic pickup record: the flux 1 / ((x + a)^2 + b^2) of an element displaced by x from a
// rest point set off sideways by a and back by b, turned into a coil voltage by a leaky
// differentiator (model 0) or by the velocity times a rational slope of the position (model 1).
#include "modules/guitar/pickups.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "platform/numbers.h"

namespace {

constexpr std::size_t kStateField = 13;
constexpr float kSilence = 1e-9f;  // model 0 lets a smaller differentiator state go to 0

// Geometry from a creation or state text is held where the messages keep it: a distance below
// the messages' least would make model 1's denominator pass through 0.
constexpr float kLeastDistance = 0.5078125f, kLargestDistance = 2.0f;
constexpr float kLargestOffset = 2.0f;
constexpr float kLargestGain = 100.0f;

struct t_pick_up : ModuleRecord {
  float rate = 0;
  float a = 0, b = 1, b_squared = 1;
  float previous = 0, output_state = 0;
  float dc_coefficient = 0;
  float rest_flux = 1;
  float amp_in = 1, amp_out = 1;
  float saturation = 0.11f;
  bool model = false;
};

t_pick_up* pickup_of(ModuleRecord* r) { return static_cast<t_pick_up*>(r); }

void update_geometry(t_pick_up* p) {
  p->b_squared = p->b * p->b;
  p->rest_flux = 1.0f / (p->a * p->a + p->b_squared);
}

float flux(const t_pick_up* p, float x) {
  const float e = x * p->amp_in + p->a;
  return 1.0f / (e * e + p->b_squared) - p->rest_flux;
}

void pick_up_tick(ModuleRecord* record) {
  t_pick_up* p = pickup_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  if (in && out) out[0] = flux(p, in[0]) * p->amp_out;
}

void process_differentiated(t_pick_up* p, const float* in, float* out, int frames) {
  for (int n = 0; n < frames; ++n) {
    const float f = flux(p, in[n]);
    const float u = f - p->previous + p->output_state;
    if (std::fabs(u) < kSilence) {
      p->output_state = 0;
      out[n] = 0;
    } else {
      p->output_state = u * p->dc_coefficient;
      out[n] = p->amp_out * p->output_state;
    }
    p->previous = f;
  }
}

void process_velocity(t_pick_up* p, const float* in, float* out, int frames) {
  for (int n = 0; n < frames; ++n) {
    const float g = in[n] * p->amp_in, e = g + p->a, h = e * e + p->b_squared;
    out[n] = p->amp_out * p->rate * (g - p->previous) * e /
             ((h * 311.23477f + 2651.3916f) * h - 392.7744f);
    p->previous = g;
  }
}

void pick_up_process(ModuleRecord* record, int frames) {
  t_pick_up* p = pickup_of(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  if (!in || !out) return;
  if (p->model) process_velocity(p, in, out, frames);
  else process_differentiated(p, in, out, frames);
}

float decibels_to_gain(double db) { return static_cast<float>(std::pow(10.0, db * 0.05)); }

int pick_up_set_parameter(ModuleRecord* record, t_parameter_message* message) {
  t_pick_up* p = pickup_of(record);
  float v = 0;
  if (message->kind == kMessagePhysical || !message_number(message, v) || !std::isfinite(v))
    return 0;
  // The MIDI scale's own range: beyond it the mappings would leave the geometry's.
  v = midi_limited(v);
  switch (message->parameter_id) {
    case 1:
      p->a = (v - 64) * 0.03125f;
      update_geometry(p);
      break;
    case 2:
      p->b = (192 - v) * 0.0078125f;
      update_geometry(p);
      break;
    case 3: p->amp_in = decibels_to_gain(v * 0.1875f - 30); break;
    case 7: p->amp_out = decibels_to_gain(v * 0.234375f - 6); break;
    case 9: p->saturation = v * 0.007874016f; break;
    case 20:
      p->previous = p->output_state = 0;
      p->model = v > 0;
      break;
    default: break;
  }
  return 0;
}

int gain_midi(float gain, float offset, float scale) {
  return int_toward_zero((20 * std::log10(static_cast<double>(gain)) + offset) * scale + 0.5);
}

int pick_up_get_parameter(ModuleRecord* record, int id, t_parameter_message* message) {
  t_pick_up* p = pickup_of(record);
  int value = 0;
  switch (id) {
    case 1: value = int_toward_zero(32 * p->a + 64.4f); break;
    case 2: value = int_toward_zero(std::floor(192.4f - 128 * p->b)); break;
    case 3: value = gain_midi(p->amp_in, 30, 5.3333335f); break;
    case 7: value = gain_midi(p->amp_out, 6, 4.2666669f); break;
    case 9: value = int_toward_zero(127 * p->saturation + 0.5f); break;
    case 20: value = p->model ? 1 : 0; break;
    default:
      message_fill_midi_int(record, id, 0, message);
      return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

int pick_up_save_state(ModuleRecord* record, std::ostream& stream, const char* indent) {
  t_pick_up* p = pickup_of(record);
  state_write_lines(stream, indent,
                    {{"a", p->a, kStateField},
                     {"b", p->b, kStateField},
                     {"saturation", p->saturation, kStateField},
                     {"amp_in", p->amp_in, kStateField},
                     {"amp_out", p->amp_out, kStateField},
                     {"model", p->model ? 1.0 : 0.0, kStateField}});
  return 0;
}

// A finite number held to [lo, hi] into field; anything else leaves the field.
void read_held(const std::string& text, float lo, float hi, float& field) {
  double x = 0;
  if (number_parse_finite(text.c_str(), x))
    field = static_cast<float>(std::clamp<double>(x, lo, hi));
}

void load_pair(t_pick_up* p, const std::string& name, const std::string& text) {
  double x = 0;
  if (name == "srate") {
    if (number_parse_finite(text.c_str(), x) && creation_rate_supported(x))
      p->rate = static_cast<float>(x);
  } else if (name == "a" || name == "b") {
    if (name == "a") read_held(text, -kLargestOffset, kLargestOffset, p->a);
    else read_held(text, kLeastDistance, kLargestDistance, p->b);
    update_geometry(p);
  } else if (name == "amp_in") {
    read_held(text, 0, kLargestGain, p->amp_in);
  } else if (name == "amp_out") {
    read_held(text, 0, kLargestGain, p->amp_out);
  } else if (name == "saturation") {
    read_held(text, 0, 1, p->saturation);
  } else if (name == "model") {
    if (number_parse_finite(text.c_str(), x)) p->model = int_toward_zero(x) != 0;
  }
}

int pick_up_load_state(ModuleRecord* record, std::istream& stream) {
  t_pick_up* p = pickup_of(record);
  const int result = state_read_pairs(
      stream, [p](const std::string& name, const std::string& text) { load_pair(p, name, text); });
  for (int id : {1, 2, 3, 7, 20}) module_report_read_back(p, id);
  return result;
}

void pick_up_set_sampling_rate(ModuleRecord* record, int rate) {
  if (creation_rate_supported(rate)) pickup_of(record)->rate = static_cast<float>(rate);
}

// The geometry and gains of a creation text, each held as a state text's are; fields that are
// missing keep their defaults (a 0, b 1, gains 1).
bool read_creation_fields(std::istringstream& stream, float (&fields)[4], std::string& word) {
  const float lows[] = {-kLargestOffset, kLeastDistance, 0, 0};
  const float highs[] = {kLargestOffset, kLargestDistance, kLargestGain, kLargestGain};
  stream >> word;
  for (int i = 0; i < 4; ++i) {
    double x = 0;
    if (!number_parse_whole(word.c_str(), x)) return true;  // the name comes early
    if (!number_fits_float(x)) return false;
    fields[i] = static_cast<float>(std::clamp<double>(x, lows[i], highs[i]));
    word.clear();
    stream >> word;
  }
  return true;
}

}  // namespace

// Creation text: rate, block size (unused), symmetry, distance, input and output gains, name.
ModuleRecord* create_pick_up(const char* text) {
  std::istringstream stream = creation_text_stream(text);
  float rate = 0;
  int block = 0;
  if (!(stream >> rate >> block) || !creation_rate_supported(rate)) return nullptr;
  float fields[4] = {0, 1, 1, 1};  // a, b, amp_in, amp_out
  std::string word, name;
  if (!read_creation_fields(stream, fields, word) || !creation_name_of(word, name)) return nullptr;
  t_pick_up* p = create_module_record<t_pick_up>(1, 1);
  if (!p) return nullptr;
  p->rate = rate;
  p->a = fields[0];
  p->b = fields[1];
  p->amp_in = fields[2];
  p->amp_out = fields[3];
  p->dc_coefficient = 1.0f / (439.6f / rate + 1);
  update_geometry(p);
  p->tick = pick_up_tick;
  p->process = pick_up_process;
  p->set_parameter = pick_up_set_parameter;
  p->get_parameter = pick_up_get_parameter;
  p->save_state = pick_up_save_state;
  p->load_state = pick_up_load_state;
  p->set_sampling_rate = pick_up_set_sampling_rate;
  module_set_names(p, "pick_up", name);
  return p;
}
