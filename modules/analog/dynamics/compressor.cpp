// The older compressor. The control signal's envelope (a 4000 Hz one-pole of its magnitude)
// above the threshold pulls the gain towards (e / threshold)^(slope - 1) at the attack rate;
// below it the gain returns to 1 at the release rate. The LEDs are sent every 2002 frames.
#include "modules/analog/dynamics/compressor.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "dsp/constants.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "platform/numbers.h"

namespace compressor {
namespace {

constexpr size_t kNameWidth = 15;
constexpr int kMeterReload = 20;  // an update every 22 steps
constexpr int kLedReload = 2000;  // LEDs every 2002 frames
// Serves the threshold test and the LED logarithm. A silent meter then gives log10(1e-7) = -7
// rather than minus infinity.
constexpr float kThresholdMargin = 1e-7f;
// One-pole coefficients t above this would make their recursion ring (at 2 it grows): low
// rates and the shortest times are held here.
constexpr float kLargestStep = 1.9f;
constexpr float kStateLimit = 1000.0f;

// Names the coefficient pair that `u` and `t` hold. kNoMode matches neither pair, so a record in
// that state copies one at its next frame.
enum Mode { kNoMode = 0, kAttacking = 1, kReleasing = 2 };

struct Meter {
  // `keep` and `take` add up to 1, so `value` is a running average that moves the fraction `take`
  // towards the input at each update.
  float keep, take, value;
  int counter;
  // One step: the update falls on the step after the counter went below 0.
  void step(float d) {
    if (counter < 0) {
      value = take * d + keep * value;
      counter = kMeterReload;
    } else {
      --counter;
    }
  }
};

struct t_compressor : ModuleRecord {
  float sampling_rate;
  int active;
  int last_reduction_led;
  Meter reduction;
  int show_input;
  int last_level_led;
  Meter level;
  int led_countdown;
  float in_gain, out_gain;
  // `slope` is the reciprocal of the compression ratio, 1 for no compression and 0.5 for 2:1.
  // `knee` is derived from the other two and must be recomputed when either changes.
  float threshold, slope, knee;
  // Each `_u` is its `_t` minus 1, so `t * target - state * u` moves the state the fraction t of
  // the way to the target.
  float attack_u, attack_t, attack_time;
  float release_u, release_t, release_time;
  float u, t, v;
  float envelope_u, envelope_t, envelope;
  int mode;
};

// The cast is unchecked: the record must be one that create_compressor made.
t_compressor& comp_of(ModuleRecord* record) { return *static_cast<t_compressor*>(record); }

// A time of 0.005 s at 48000 Hz gives 6.2832 / 240 = 0.026 per frame. A time of 0.0001 s at 22050
// Hz would give 2.85 and is held at 1.9.
float step_of(float time, float rate) {
  return std::min(static_cast<float>(kTwoPi / (static_cast<double>(time) * rate)), kLargestStep);
}

void set_attack(t_compressor& c, float time) {
  c.attack_time = time;
  c.attack_t = step_of(time, c.sampling_rate);
  c.attack_u = c.attack_t - 1;
}

void set_release(t_compressor& c, float time) {
  c.release_time = time;
  c.release_t = step_of(time, c.sampling_rate);
  c.release_u = c.release_t - 1;
}

// Takes the threshold out of the per-frame power: knee * e^(slope - 1) equals (e /
// threshold)^(slope - 1). With threshold 0.1, slope 0.5 and envelope 0.4, that is 0.316 * 1.581 =
// 0.5.
void update_knee(t_compressor& c) { c.knee = std::pow(c.threshold, 1 - c.slope); }

// Copies a pair only when the mode changes, so frames that stay on one side of the threshold cost
// a single comparison.
void load_coefficients(t_compressor& c, Mode mode) {
  if (c.mode == mode) return;
  c.u = mode == kAttacking ? c.attack_u : c.release_u;
  c.t = mode == kAttacking ? c.attack_t : c.release_t;
  c.mode = mode;
}

// Truncation towards zero makes a step count only once it is complete: a gain of 0.5 at scale -10
// gives 3.01, shown as 3.
int led_of(double value, double scale) {
  return int_toward_zero(std::log10(value + kThresholdMargin) * scale);
}

// `last` belongs to the caller and changes even with no observer, so a repeated value is sent
// once.
void send_led(ModuleRecord* record, int index, int led, int& last) {
  if (led == last) return;
  if (record->observer) record->observer->writeInt(record, index, led);
  last = led;
}

void send_leds(t_compressor& c) {
  // The scale makes one LED of 3 dB. A level of 1 lights 10, 0.1 gives -6 and lights 4, and
  // anything at -10 or below lights none.
  int level = led_of(c.level.value, 6.666666666666666);
  level = level < -9 ? 0 : std::min(level + 10, 15);
  const int reduction = std::clamp(led_of(c.reduction.value, -10), 0, 15);
  send_led(&c, kCompressorLevelLeds, level, c.last_level_led);
  send_led(&c, kCompressorReductionLeds, reduction, c.last_reduction_led);
}

void process_compressor(ModuleRecord* record, int frames) {
  t_compressor& c = comp_of(record);
  const float* audio = module_input_buffer(record, 1);
  const float* control = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
  const float through = c.in_gain * c.out_gain;
  for (int i = 0; i < frames; ++i) {
    // The input gain is folded in here, so the threshold is compared with the control signal after
    // that gain.
    c.envelope = std::fabs(control[i]) * (c.envelope_t * c.in_gain) - c.envelope * c.envelope_u;
    if (c.threshold + kThresholdMargin > c.envelope) {
      load_coefficients(c, kReleasing);
      // The target is 1, so the gain recovers to unity whatever the threshold and slope are.
      c.v = c.t - c.v * c.u;
    } else {
      load_coefficients(c, kAttacking);
      c.v = static_cast<float>(c.knee * c.t * std::pow(static_cast<double>(c.envelope), c.slope - 1.0)) -
            c.v * c.u;
    }
    // Stepped once a frame, so this meter updates every 22 frames while the level meter, stepped
    // twice, updates every 11.
    c.reduction.step(c.v);
    // When inactive, the input gain and `v` are left out but the output gain still applies. The
    // envelope and `v` keep running, so switching back on picks up the current reduction.
    out[i] = c.active ? audio[i] * through * c.v : audio[i] * c.out_gain;
    // Two steps a frame, one after the envelope and one after the output; the counter's parity
    // puts every update on the second.
    const float d = c.show_input ? c.envelope : std::fabs(out[i]);
    c.level.step(d);
    c.level.step(d);
    if (c.led_countdown < 0) {
      c.led_countdown = kLedReload;
      send_leds(c);
    } else {
      --c.led_countdown;
    }
  }
}

// Spans 0.01 at 0 through unity at 92 to about 5.8 at 127.
float gain_of_midi(float m) { return std::pow(10.0f, 2 * (m * 0.010869565f - 1)); }

// Inverse of gain_of_midi; the added 0.5 rounds to the nearest step.
int gain_answer(float g) { return int_toward_zero((std::log10(g) * 0.5 + 1) * 92 + 0.5); }

// The answer to a get before the MIDI limit; 1 << 30 for no such id.
int compressor_answer(const t_compressor& c, int id) {
  switch (id) {
    case kCompressorInGainId: return gain_answer(c.in_gain);
    case kCompressorOutGainId: return gain_answer(c.out_gain);
    case kCompressorThresholdId:
      return int_toward_zero(std::log10(999.99994 * c.threshold) * 31.75 + 0.5);
    case kCompressorRatioId: return int_toward_zero(std::pow(1.0 / c.slope - 1, 0.25) * 55 + 0.5);
    // The parameter runs opposite to the field: 0 means active. The setter inverts it the same
    // way, as both do for the level source.
    case kCompressorOnOffId: return c.active == 0 ? 1 : 0;
    case kCompressorAttackId:
      return int_toward_zero(std::sqrt((c.attack_time - 0.0001) * 20) * 127 + 0.5);
    case kCompressorReleaseId:
      return int_toward_zero(std::sqrt((c.release_time - 0.01) * 0.11111111) * 127 + 0.5);
    case kCompressorLevelInOutId: return c.show_input == 0 ? 1 : 0;
    default: return 1 << 30;
  }
}

// Each law here has its inverse in compressor_answer, so the two must change together.
void set_control(t_compressor& c, int id, float m) {
  switch (id) {
    case kCompressorInGainId: c.in_gain = gain_of_midi(m); break;
    case kCompressorOutGainId: c.out_gain = gain_of_midi(m); break;
    case kCompressorThresholdId:
      // Runs from 0.001 at 0 to 10 at 127.
      c.threshold = 0.0010000000474974513f * std::pow(10.0f, m * 0.031496063f);
      update_knee(c);
      break;
    case kCompressorRatioId: {
      // With r = m / 55 the ratio is 1 + r^4: 0 gives slope 1, and 55 gives slope 0.5.
      const float r = m * 0.018181818f;
      c.slope = 1 / (r * r * r * r + 1);
      update_knee(c);
      break;
    }
    case kCompressorOnOffId: c.active = m == 0 ? 1 : 0; break;
    case kCompressorAttackId: set_attack(c, (m * 0.007874016f) * (m * 0.007874016f) * 0.05f + 0.0001f); break;
    case kCompressorReleaseId: set_release(c, (m * 0.007874016f) * (m * 0.007874016f) * 9 + 0.01f); break;
    case kCompressorLevelInOutId: c.show_input = m == 0 ? 1 : 0; break;
  }
}

// Unknown ids are turned away by the sentinel before set_control, and ignored messages also return
// 0.
int set_compressor(ModuleRecord* record, t_parameter_message* message) {
  t_compressor& c = comp_of(record);
  float v = 0;
  if (!message_number(message, v) || !std::isfinite(v)) return 0;
  const int id = message->parameter_id;
  const int answer = compressor_answer(c, id);
  if (answer == 1 << 30 || message_repeats_step(v, midi_limited(answer))) return 0;
  set_control(c, id, midi_limited(v));
  return 0;
}

// An unknown id still fills the message, with 0, and is told apart by the return value 1.
int get_compressor(ModuleRecord* record, int id, t_parameter_message* message) {
  const int value = compressor_answer(comp_of(record), id);
  message_fill_midi_int(record, id, value == 1 << 30 ? 0 : midi_limited(value), message);
  return value == 1 << 30 ? 1 : 0;
}

// Stores the fields themselves, not MIDI steps: "ratio" holds the slope, and "on_off" is 1 when
// active, the reverse of the parameter.
int save_compressor(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_compressor& c = comp_of(record);
  const std::pair<const char*, std::string> lines[] = {
      {"in_gain", number_text(c.in_gain)},         {"out_gain", number_text(c.out_gain)},
      {"threshold", number_text(c.threshold)},     {"ratio", number_text(c.slope)},
      {"attack", number_text(c.attack_time)},      {"release", number_text(c.release_time)},
      {"on_off", std::to_string(c.active)},        {"level_in_out", std::to_string(c.show_input)}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, value, kNameWidth);
  return 0;
}

// Values held where the gain law and the smoothing stay finite and stable.
void load_compressor_line(t_compressor& c, const std::string& name, const std::string& text) {
  float v = 0;
  // Text that fails this test leaves the field as it was.
  if (!state_number_within(text, kStateLimit, v)) return;
  if (name == "in_gain") c.in_gain = std::max(v, 0.0f);
  else if (name == "out_gain") c.out_gain = std::max(v, 0.0f);
  else if (name == "threshold") c.threshold = std::max(v, 1e-6f);
  else if (name == "ratio") c.slope = std::clamp(v, 1e-3f, 1.0f);
  else if (name == "attack") set_attack(c, std::clamp(v, 1e-4f, 100.0f));
  else if (name == "release") set_release(c, std::clamp(v, 1e-4f, 100.0f));
  else if (name == "on_off") c.active = int_toward_zero(v);
  else if (name == "level_in_out") c.show_input = int_toward_zero(v);
}

int load_compressor(ModuleRecord* record, std::istream& stream) {
  t_compressor& c = comp_of(record);
  const int read = state_read_pairs(stream, [&c](const std::string& name, const std::string& text) {
    load_compressor_line(c, name, text);
  });
  // Runs once after all the pairs, since threshold and slope may come in either order, and before
  // the error return, since some lines may already have been applied.
  update_knee(c);
  if (read != 0) return -1;
  const int reported[] = {kCompressorInGainId,  kCompressorOutGainId, kCompressorThresholdId,
                          kCompressorRatioId,   kCompressorAttackId,  kCompressorReleaseId,
                          kCompressorOnOffId,   kCompressorLevelInOutId};
  for (int id : reported) module_report_read_back(record, id);
  return 0;
}

Meter meter_at(float x) { return {1 - x, x, 0, kMeterReload}; }

ModuleRecord* create_compressor(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_compressor* c = create_module_record<t_compressor>(2, 1);
  if (!c) return nullptr;
  // Must come before set_attack and set_release, which divide by the rate.
  c->sampling_rate = head.rate;
  const float x = static_cast<float>(kTwoPi * 1000 / head.rate);
  const float z = std::min(static_cast<float>(kTwoPi * 4000 / head.rate), kLargestStep);
  c->reduction = meter_at(x);
  c->level = meter_at(x);
  // The panel starts showing the output, and the first LED period sends both LEDs.
  c->show_input = 0;
  // No LED value is negative, so -1 differs from whatever is sent first.
  c->last_reduction_led = c->last_level_led = -1;
  c->led_countdown = kLedReload;
  // These three agree with each other, as 1^0 = 1, and slope 1 keeps the gain target at 1 until a
  // control or a state changes it.
  c->threshold = c->slope = c->knee = 1;
  set_attack(*c, 0.005f);
  set_release(*c, 0.005f);
  c->u = z - 1;
  c->t = z;
  c->v = 1;
  c->envelope_u = z - 1;
  c->envelope_t = z;
  c->tick = tick_nothing;
  c->process = process_compressor;
  c->set_parameter = set_compressor;
  c->get_parameter = get_compressor;
  c->save_state = save_compressor;
  c->load_state = load_compressor;
  module_set_names(c, "compressor", head.name);
  return c;
}

}  // namespace
}  // namespace compressor

ModuleRecord* create_compressor(const char* creation_text) {
  return compressor::create_compressor(creation_text);
}
