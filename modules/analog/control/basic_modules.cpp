// The constant, the level meter, the two-input amplifier and the rectifying follower: records
// without parameter objects, each a few lines of arithmetic per sample.
#include "modules/analog/control/basic_modules.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/multiversion.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "parameters/units.h"

namespace {

// ---- constant

struct t_constant : ModuleRecord {
  float sampling_rate;
  float value;
  int filled;  // leading output samples that already hold the value
};

void tick_constant(ModuleRecord* record) {
  module_output_buffer(record, 1)[0] = static_cast<t_constant*>(record)->value;
}

// Writes only the samples that do not hold the value yet; a first sample someone else changed
// means the whole block is refilled.
void process_constant(ModuleRecord* record, int frames) {
  t_constant* constant = static_cast<t_constant*>(record);
  float* out = module_output_buffer(record, 1);
  const bool holds = same_or_nan(out[0], constant->value);
  int from = constant->filled;
  if (from >= frames) {
    if (holds) return;
    from = 0;
  } else if (!holds) {
    from = 0;
  }
  std::fill(out + from, out + std::max(from, frames), constant->value);
  constant->filled = frames;
}

// ---- level

constexpr int kLeds = 15;
// The display updates every 1059 samples: the countdown runs from 1057 to -1.
constexpr int kDisplayCountdown = 1057;

struct Follower {
  float envelope;
  float peak;
  int countdown;
};

struct t_level : ModuleRecord {
  float sampling_rate;
  float k;
  float c;
  Follower follower;
  int shown[kLeds];
  int pending[kLeds];
  int last_bar;
  int last_peak;
  int last_clip;
};

// The block path doubles its input and lets the peak fall faster than the frame path.
enum class MeterPath { Frame, Block };

template <MeterPath path>
bool meter_sample(Follower& f, float k, float c, float x) {
  const float r = path == MeterPath::Frame ? std::fabs(x) : std::fabs(2.0f * x);
  f.envelope = r * k - f.envelope * c;
  if (f.envelope >= f.peak) f.peak = f.envelope;
  else if (path == MeterPath::Frame) f.peak = (2.0f - c) * 0.33333334f * f.peak;
  else f.peak = (6.0f - c) * 0.14285715f * f.peak;
  if (f.countdown-- >= 0) return false;
  f.countdown = kDisplayCountdown;
  return true;
}

// 3 dB per LED, LED 15 at full scale.
int led_scale(float v) { return int_toward_zero(14 + 6.666666666666666 * std::log10(v + 1e-10)); }

// 4 steps per dB, 127 at full scale.
int level_scale(float v) {
  const double s = 80 * std::log10(v + 1e-10);
  if (s >= 0) return 127;
  if (s <= -127) return 0;
  return int_toward_zero(s + 127);
}

void report_leds(t_level* m) {
  for (int j = 0; j < kLeds; ++j) {
    if (m->pending[j] != m->shown[j]) {
      module_report_int(m, j + 1, m->pending[j]);
      m->shown[j] = m->pending[j];
    }
    m->pending[j] = 0;
  }
}

void report_clip(t_level* m, float peak) {
  const int clip = peak > 1.0f ? 1 : 0;
  if (clip != m->last_clip) module_report_int(m, kLevelClipIndex, clip);
  m->last_clip = clip;
}

void report_bar(t_level* m, float envelope) {
  const int bar = level_scale(envelope);
  if (bar != m->last_bar) module_report_int(m, kLevelBarIndex, bar);
  m->last_bar = bar;
}

void report_peak(t_level* m, float peak) {
  const int value = level_scale(peak);
  if (value != m->last_peak) module_report_int(m, kLevelPeakIndex, value);
  m->last_peak = value;
}

// Silence, or a not-a-number or infinite input that would otherwise hold the meter for good,
// read as 0.
float audible(float level) {
  return level >= kSilence && level <= std::numeric_limits<float>::max() ? level : 0.0f;
}

template <MeterPath path>
void update_display(t_level* m, Follower& f) {
  f.envelope = audible(f.envelope);
  f.peak = audible(f.peak);
  const int lit = std::clamp(led_scale(f.envelope), 0, kLeds - 1);
  for (int j = 0; j < lit; ++j) m->pending[j] = 1;
  if (f.peak > f.envelope) {
    const int p = led_scale(f.peak);
    if (p > kLeds - 1) m->pending[kLeds - 1] = 1;
    else if (path == MeterPath::Frame) m->pending[std::max(p, 0)] = 1;
    else if (p > 0) m->pending[p] = 1;
  }
  report_leds(m);
  if (path == MeterPath::Block) {
    report_clip(m, f.peak);
    return;
  }
  report_bar(m, f.envelope);
  report_clip(m, f.peak);
  report_peak(m, f.peak);
}

void tick_level(ModuleRecord* record) {
  t_level* m = static_cast<t_level*>(record);
  if (!m->saved) return;
  const float x = module_input_buffer(record, 1)[0];
  if (meter_sample<MeterPath::Frame>(m->follower, m->k, m->c, x))
    update_display<MeterPath::Frame>(m, m->follower);
}

void process_level(ModuleRecord* record, int frames) {
  t_level* m = static_cast<t_level*>(record);
  if (!m->saved) return;
  const float* in = module_input_buffer(record, 1);
  Follower f = m->follower;
  const float start_peak = f.peak;
  for (int i = 0; i < frames; ++i)
    if (meter_sample<MeterPath::Block>(f, m->k, m->c, in[i]))
      update_display<MeterPath::Block>(m, f);
  report_bar(m, f.envelope);
  if (f.peak == start_peak) m->last_peak = 0;
  else report_peak(m, std::min(f.peak, 1.0f));
  m->follower = f;
}

// The meter keeps nothing in the state text; after a load its display starts dark.
int load_state_level(ModuleRecord* record, std::istream& stream) {
  const int result = skip_state_block(stream);
  for (int index : {kLevelClipIndex, kLevelBarIndex, kLevelPeakIndex}) module_report_int(record, index, 0);
  return result;
}

// ---- vca

struct t_vca : ModuleRecord {
  float sampling_rate;
};

void tick_vca(ModuleRecord* record) {
  module_output_buffer(record, 1)[0] =
      module_input_buffer(record, 2)[0] * module_input_buffer(record, 1)[0];
}

// Also built for AVX2, and unrolled: the fewer the loop's instructions, the more of it runs
// while the envelope that feeds it is still finishing its recursion.
KESTREL_ALSO_AVX2
void process_vca(ModuleRecord* record, int frames) {
  const float* a = module_input_buffer(record, 1);
  const float* b = module_input_buffer(record, 2);
  float* out = module_output_buffer(record, 1);
#pragma GCC unroll 4
  for (int i = 0; i < frames; ++i) out[i] = b[i] * a[i] + kDenormalOffset;
}

// ---- rms

struct t_rms : ModuleRecord {
  float sampling_rate;
  float k;
  float c;
  float state;
};

// One step of the one-pole follower of |x|, in double; a result that is not a normal finite
// float (the tail of a decay, or a not-a-number input) becomes silence.
float follow(float x, float y, float k, float c) {
  const float next = static_cast<float>(std::fabs(static_cast<double>(x)) * k -
                                        static_cast<double>(y) * c);
  return next >= std::numeric_limits<float>::min() && next <= std::numeric_limits<float>::max()
             ? next
             : 0.0f;
}

void tick_rms(ModuleRecord* record) {
  const t_rms* r = static_cast<t_rms*>(record);
  float* out = module_output_buffer(record, 1);
  out[0] = follow(module_input_buffer(record, 1)[0], out[0], r->k, r->c);
}

void process_rms(ModuleRecord* record, int frames) {
  t_rms* r = static_cast<t_rms*>(record);
  const float* in = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  float y = r->state;
  for (int i = 0; i < frames; ++i) out[i] = y = follow(in[i], y, r->k, r->c);
  r->state = y;
}

// The callbacks a creator installs; a null one keeps the default of module_init.
struct Callbacks {
  void (*tick)(ModuleRecord*);
  void (*process)(ModuleRecord*, int);
  int (*set_parameter)(ModuleRecord*, t_parameter_message*) = nullptr;
  int (*save_state)(ModuleRecord*, std::ostream&, const char*) = nullptr;
  int (*load_state)(ModuleRecord*, std::istream&) = nullptr;
};

template <class Record>
Record* create_basic(const CreationHead& head, const char* key, int inputs, int outputs,
                     const Callbacks& callbacks) {
  Record* record = create_module_record<Record>(inputs, outputs);
  if (!record) return nullptr;
  record->sampling_rate = head.rate;
  record->tick = callbacks.tick;
  record->process = callbacks.process;
  if (callbacks.set_parameter) record->set_parameter = callbacks.set_parameter;
  if (callbacks.save_state) record->save_state = callbacks.save_state;
  if (callbacks.load_state) record->load_state = callbacks.load_state;
  module_set_names(record, key, head.name);
  return record;
}

}  // namespace

ModuleRecord* create_constant(const char* creation_text) {
  CreationHead head;
  float value = 1.0f;
  if (!parse_creation_fields(creation_text, head, &value, 1)) return nullptr;
  t_constant* constant =
      create_basic<t_constant>(head, "constant", 0, 1, {tick_constant, process_constant});
  if (constant) constant->value = value;
  return constant;
}

ModuleRecord* create_level(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_level* m = create_basic<t_level>(
      head, "level", 1, 0,
      {tick_level, process_level, accept_every_message, write_nothing, load_state_level});
  if (!m) return nullptr;
  m->k = kTwoPiF / head.rate;
  m->c = m->k - 1.0f;
  m->follower.countdown = kDisplayCountdown;
  return m;
}

ModuleRecord* create_vca(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  return create_basic<t_vca>(
      head, "vca", 2, 1,
      {tick_vca, process_vca, accept_every_message, write_nothing, load_state_skipping});
}

ModuleRecord* create_rms(const char* creation_text) {
  CreationHead head;
  float cutoff = 10.0f;
  if (!parse_creation_fields(creation_text, head, &cutoff, 1)) return nullptr;
  t_rms* r = create_basic<t_rms>(head, "rms", 1, 1, {tick_rms, process_rms});
  if (!r) return nullptr;
  // Beyond k = 1 (a cutoff above rate / 2 pi) or below 0 the follower would diverge.
  r->k = std::clamp(kTwoPiF * cutoff / head.rate, 0.0f, 1.0f);
  r->c = r->k - 1.0f;
  return r;
}
