// The magnetic pickup record: the flux 1 / ((x + a)^2 + b^2) of an element displaced by x from a
// rest point set off sideways by a and back by b, turned into a coil voltage by a leaky
// differentiator (model 0) or by the velocity times a rational slope of the position (model 1).
#include "modules/guitar/pickups.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/delay_line.h"
#include "dsp/denormal_guard.h"
#include "dsp/ramp.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"
#include "platform/numbers.h"

namespace pickups {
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
    case kPickUpAId:
      p->a = (v - 64) * 0.03125f;
      update_geometry(p);
      break;
    case kPickUpBId:
      p->b = (192 - v) * 0.0078125f;
      update_geometry(p);
      break;
    case kPickUpAmpInId: p->amp_in = decibels_to_gain(v * 0.1875f - 30); break;
    case kPickUpAmpOutId: p->amp_out = decibels_to_gain(v * 0.234375f - 6); break;
    case kPickUpSaturationId: p->saturation = v * 0.007874016f; break;
    case kPickUpModelId:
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
    case kPickUpAId: value = int_toward_zero(32 * p->a + 64.4f); break;
    case kPickUpBId: value = int_toward_zero(std::floor(192.4f - 128 * p->b)); break;
    case kPickUpAmpInId: value = gain_midi(p->amp_in, 30, 5.3333335f); break;
    case kPickUpAmpOutId: value = gain_midi(p->amp_out, 6, 4.2666669f); break;
    case kPickUpSaturationId: value = int_toward_zero(127 * p->saturation + 0.5f); break;
    case kPickUpModelId: value = p->model ? 1 : 0; break;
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
  for (int id : {kPickUpAId, kPickUpBId, kPickUpAmpInId, kPickUpAmpOutId, kPickUpModelId})
    module_report_read_back(p, id);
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

}  // namespace
}  // namespace pickups

// Creation text: rate, block size (unused), symmetry, distance, input and output gains, name.
ModuleRecord* create_pick_up(const char* text) { return pickups::create_pick_up(text); }

// The guitar pickup record: each of the neck and bridge pickups reads the string's two
// travelling waves at delays set by its position and the string's pitch (one point for a single
// coil, two for a humbucker) through a resonant low-pass coil; a selector takes either or both.
namespace pickups {
namespace {

constexpr int kHistory = 4096;
constexpr int kHistoryMask = kHistory - 1;
constexpr int kPickupRamp = 400;
constexpr int kControlEvery = 10;
constexpr float kBothGain = 0.7072136f;
constexpr float kHumbuckerSpread = 0.016f;
// The string's pitch a creation text or message may give, as the strings hold theirs.
constexpr float kLargestSemitones = 120.0f;

enum Switch { kNeck = 0, kBoth = 1, kBridge = 2 };

using ExponentialFloat = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using SquareFloat = Parameter_T<SquareDriver, ParameterFloatValue>;
using LinearFloat = Parameter_T<LinearDriver, ParameterFloatValue>;

// One pickup: its parameters, their ramps, its coil and its taps.
struct Pickup {
  ExponentialFloat frequency;
  SquareFloat q, volume;
  LinearFloat position;
  SmoothRamp frequency_ramp, q_ramp, volume_ramp;
  float frequency_used = -1, q_used = -1;
  float position_value = 0;
  Biquad<float> coil;
  int delays[4] = {};  // coil A minus, coil A plus, coil B minus, coil B plus

  void buildCoil(float rate) {
    const float f = frequency_ramp.current, q_value = q_ramp.current;
    // At the lowest rates the coil's corner lies past half the rate: it is held below it.
    const CosSin w = limited_cos_sin((kTwoPiF / rate) * f);
    const float alpha = w.s / (2 * q_value);
    const float c = w.c, b0 = (1 - c) / (2 * (1 + alpha));
    coil.set({b0, 2 * b0, b0, -2 * c / (1 + alpha), (1 - alpha) / (1 + alpha)});
    frequency_used = f;
    q_used = q_value;
  }
  bool coilMoved() const {
    return frequency_ramp.current != frequency_used || q_ramp.current != q_used;
  }
};

struct TapInputs {
  float position1, position2, note_frequency;
  int switch_index, type_index;
  bool operator!=(const TapInputs& o) const {
    return position1 != o.position1 || position2 != o.position2 ||
           note_frequency != o.note_frequency || switch_index != o.switch_index ||
           type_index != o.type_index;
  }
};

struct t_guitar_pickup : ModuleRecord {
  float rate = 0;
  float note_frequency = 0;
  EnumParameter on_off, type, pickup_switch;
  int type_index = 0, switch_index = 0;
  Pickup pickups[2];
  LinearFloat trim2;
  SmoothRamp trim_ramp{};
  float trim_used = 0;
  bool changed = true, snap = true;
  int countdown = 0;
  float plus_history[kHistory] = {};
  float minus_history[kHistory] = {};
  // A reset clears the histories by this mark: a tap further back than the samples written since
  // reads silence, at no cost however long the histories.
  ClearMark history_written{0, kHistory};
  int write_index = 0;
  TapInputs taps_used = {-1, -1, -1, -1, -1};
  float trim_gain = 1;
  DirectParameter semitone_offset;
};

t_guitar_pickup* guitar_pickup_of(ModuleRecord* r) { return static_cast<t_guitar_pickup*>(r); }

// Every ramp with the parameter it follows.
template <class Each>
void for_each_ramp(t_guitar_pickup* g, Each&& each) {
  for (Pickup& p : g->pickups) {
    each(p.frequency_ramp, p.frequency.getValue());
    each(p.q_ramp, p.q.getValue());
    each(p.volume_ramp, p.volume.getValue());
  }
  each(g->trim_ramp, g->trim2.getValue());
}

void take_parameters(t_guitar_pickup* g) {
  g->type_index = g->type.getMidiInt();
  g->switch_index = g->pickup_switch.getMidiInt();
  for (Pickup& p : g->pickups) p.position_value = p.position.getValue();
  if (g->snap) {
    for_each_ramp(g, [](SmoothRamp& r, float v) { r = {v, v, 0, 0, kPickupRamp}; });
    g->countdown = 0;
  } else {
    for_each_ramp(g, [](SmoothRamp& r, float v) { r.retarget(v); });
  }
  g->changed = g->snap = false;
}

void build_taps(t_guitar_pickup* g) {
  const float half = 1.0f / (2 * g->note_frequency), S = g->rate * half;
  const float d = kHumbuckerSpread;
  for (Pickup& pickup : g->pickups) {
    const float p = pickup.position_value;
    int* delays = pickup.delays;
    if (g->type_index == 0) {
      delays[0] = 0;
      delays[1] = int_toward_zero((p + p) * S);
      delays[2] = delays[3] = 0;
    } else {
      delays[0] = int_toward_zero((d + p - (p - d)) * S);
      delays[1] = int_toward_zero(((p - d) + (d + p)) * S);
      delays[2] = 0;
      delays[3] = int_toward_zero((g->rate * 2) * half * (d + p));
    }
    for (int i = 0; i < 4; ++i) delays[i] &= kHistoryMask;
  }
  g->taps_used = {g->pickups[0].position_value, g->pickups[1].position_value, g->note_frequency,
                  g->switch_index, g->type_index};
}

void control_step(t_guitar_pickup* g) {
  if (g->countdown > 0) {
    --g->countdown;
    return;
  }
  g->countdown = kControlEvery - 1;
  for_each_ramp(g, [](SmoothRamp& r, float) { r.advance(); });
  for (Pickup& p : g->pickups)
    if (p.coilMoved()) p.buildCoil(g->rate);
  if (g->trim_ramp.current != g->trim_used) {
    g->trim_used = g->trim_ramp.current;
    g->trim_gain = static_cast<float>(std::pow(10.0, 0.05 * g->trim_used));
  }
  const TapInputs now = {g->pickups[0].position_value, g->pickups[1].position_value,
                         g->note_frequency, g->switch_index, g->type_index};
  if (now != g->taps_used) build_taps(g);
}

// The coil's reading at its taps, through its low-pass; the volume ramp scales it.
float read_pickup(t_guitar_pickup* g, Pickup& p) {
  const int w = g->write_index;
  const auto tap = [g, w](const float* history, int delay) {
    return g->history_written.read(history, w - delay, w, kHistoryMask);
  };
  float s = tap(g->minus_history, p.delays[0]) + tap(g->plus_history, p.delays[1]);
  if (g->type_index != 0)
    s += tap(g->minus_history, p.delays[2]) + tap(g->plus_history, p.delays[3]);
  return p.volume_ramp.current * p.coil.run(s + kDenormalOffset);
}

void guitar_pickup_process(ModuleRecord* record, int frames) {
  t_guitar_pickup* g = guitar_pickup_of(record);
  const float* plus = module_input_buffer(record, 1);
  const float* minus = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  if (!plus || !minus || !out) return;
  if (g->on_off.getMidiInt() == 0) {
    std::copy(plus, plus + frames, out);
    return;
  }
  if (g->changed) take_parameters(g);
  for (int n = 0; n < frames; ++n) {
    control_step(g);
    g->plus_history[g->write_index] = plus[n];
    g->minus_history[g->write_index] = minus[n];
    g->history_written.wrote();
    const float h1 = g->switch_index != kBridge ? read_pickup(g, g->pickups[0]) : 0.0f;
    const float h2 = g->switch_index != kNeck ? read_pickup(g, g->pickups[1]) : 0.0f;
    out[n] = g->switch_index == kBoth ? kBothGain * h1 + kBothGain * g->trim_gain * h2
                                      : h1 + g->trim_gain * h2;
    g->write_index = (g->write_index + 1) & kHistoryMask;
  }
}

// The pitch is held to its parameter's bounds, so the taps' delays stay finite.
void update_note_frequency(t_guitar_pickup* g) {
  const double octaves = kOctavePerSemitone * g->semitone_offset.value;
  g->note_frequency = kMiddleCHzThreePlacesF * static_cast<float>(std::exp2(octaves));
}

void guitar_pickup_parameter_changed(ModuleRecord* record, int id, int reason) {
  t_guitar_pickup* g = guitar_pickup_of(record);
  g->changed = true;
  if (reason == 1) g->snap = true;
  if (id == kGuitarPickupSemitoneOffsetId) update_note_frequency(g);
}

// At rest: nothing of the string's past reaches the taps or rings in the coils.
void guitar_pickup_reset(ModuleRecord* record) {
  t_guitar_pickup* g = guitar_pickup_of(record);
  g->countdown = 0;
  g->history_written.clear();
  for (Pickup& p : g->pickups) p.coil.clear();
}

void init_pickup(Pickup& p, int first_id, float position) {
  using parameter_unit::Number;
  const bool neck = first_id == kGuitarPickupNeckId;
  p.frequency.init(first_id + kGuitarPickupFrequencyOffset, 2000, 8000, 5000, neck ? "frequency1" : "frequency2", Number);
  p.q.init(first_id + kGuitarPickupQOffset, 0.5f, 2, 0.9f, neck ? "Q1" : "Q2", Number);
  p.position.init(first_id + kGuitarPickupPositionOffset, 0.03f, 0.27f, position, neck ? "position1" : "position2", Number);
  p.volume.init(first_id + kGuitarPickupVolumeOffset, 0, 1, 1, neck ? "volume1" : "volume2", Number);
  for (SmoothRamp* r : {&p.frequency_ramp, &p.q_ramp, &p.volume_ramp})
    *r = {0, 0, 0, 0, kPickupRamp};
}

ModuleRecord* create_guitar_pickup(const char* text) {
  std::istringstream stream = creation_text_stream(text);
  float rate = 0;
  int block = 0;
  if (!(stream >> rate >> block) || !creation_rate_supported(rate)) return nullptr;
  std::string word, name;
  stream >> word;
  double semitones = 0;  // a missing pitch is the string's C
  if (number_parse_whole(word.c_str(), semitones)) {
    if (!std::isfinite(semitones)) return nullptr;
    word.clear();
    stream >> word;
  }
  if (!creation_name_of(word, name)) return nullptr;
  t_guitar_pickup* g = create_module_record<t_guitar_pickup>(2, 1);
  if (!g) return nullptr;
  g->rate = rate;
  g->process = guitar_pickup_process;
  g->reset = guitar_pickup_reset;
  module_set_names(g, "guitar_pickup", name);
  g->on_off.init(kOnOffParameterId, 1, "on_off", {"Off", "On"});
  g->type.init(kGuitarPickupTypeId, 0, "type", {"Single Coil", "Humbucker"});
  g->pickup_switch.init(kGuitarPickupSwitchId, 0, "switch", {"Neck", "Both", "Bridge"});
  init_pickup(g->pickups[0], kGuitarPickupNeckId, 0.063f);
  init_pickup(g->pickups[1], kGuitarPickupBridgeId, 0.23f);
  g->trim2.init(kGuitarPickupTrimId, -10, 10, 0, "trim2", parameter_unit::Number);
  g->trim_ramp = {0, 0, 0, 0, kPickupRamp};
  const float held = static_cast<float>(
      std::clamp(semitones, -double{kLargestSemitones}, double{kLargestSemitones}));
  g->semitone_offset = make_direct_parameter(kGuitarPickupSemitoneOffsetId, "semitone_offset", held, -kLargestSemitones,
                                             kLargestSemitones);
  update_note_frequency(g);
  g->parameter_changed = guitar_pickup_parameter_changed;
  // volume2 shares id 35 with trim2, which takes over its entry: volume2 stays at 1.
  Parameter* list[] = {&g->on_off, &g->type, &g->pickup_switch, &g->pickups[0].frequency,
                       &g->pickups[0].q, &g->pickups[0].position, &g->pickups[0].volume,
                       &g->pickups[1].frequency, &g->pickups[1].q, &g->pickups[1].position,
                       &g->pickups[1].volume, &g->trim2};
  for (Parameter* p : list) module_add_parameter(g, p, 0);
  module_add_parameter(g, &g->trim2, kParameterNotSaved);
  module_add_parameter(g, &g->semitone_offset, kParameterNotLoaded);
  g->changed = g->snap = true;
  return g;
}

}  // namespace
}  // namespace pickups

// Creation text: rate, block size (unused), the string's pitch in semitones, instance name.
ModuleRecord* create_guitar_pickup(const char* text) { return pickups::create_guitar_pickup(text); }
