// The vco record: a control update every 21 frames glides the period (100 updates) and the
// pulse width and applies the modulation; the pulse and sawtooth integrate four band-limited
// impulses in a ring, scheduled a block at a time (durations) or frame by frame (intervals).
#include "modules/analog/oscillators/vco.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/sinc_table.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/oscillators/oscillator_support.h"
#include "platform/numbers.h"

namespace {

constexpr int kVcoControlPeriod = 20;  // an update every 21 frames
constexpr int kGlideUpdates = 100;
constexpr float kBlockLeak = 0.999995f;
constexpr double kFrameLeak = 0.999995;
constexpr float kSawLeak = 0.9995f;
constexpr double kFrameSawLeak = 0.9995;
constexpr float kFrameSawDc = 1.107f;
// Periods are held here: four impulses of 12-frame windows still cover a cycle of 4 frames,
// an impulse's position still counts frames exactly, and the ring never waits forever.
constexpr float kShortestPeriod = 4.0f;
constexpr float kVcoLongestPeriod = 8388608.0f;
constexpr float kVcoStateLimit = 1000.0f;
// A blank and the name, padded with blanks to 18 characters.
constexpr size_t kVcoStateNameWidth = 18;

struct t_vco_impulse {
  float amplitude;
  float position;
  float fraction;
  int index;
  float interval;
  int selector;
  t_vco_impulse* next;
};

struct t_vco : ModuleRecord {
  float sampling_rate;
  int buffer_size;
  int wave;
  float range;
  float fine;
  float coarse;
  float log2_rate;
  t_ramp period;
  float depth1;
  float depth2;
  t_ramp pulse_width;
  float saw_dc;
  float latched_dc;
  float pulse_mod;
  float integrator;
  t_vco_impulse impulses[4];
  t_vco_impulse* current;
  int countdown;
  float modulated;
  float phase;
  float increment;
  float durations[2];
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise noise;
};

t_vco* vco_of(ModuleRecord* record) { return static_cast<t_vco*>(record); }

void schedule(t_vco_impulse& impulse, float position) {
  impulse.position = position;
  const float scaled = 32.0f * position;
  impulse.index = static_cast<int>(std::floor(scaled));
  impulse.fraction = scaled - static_cast<float>(impulse.index);
}

float lookup(const t_vco_impulse& impulse) {
  return sinc_lookup(vco_sinc_table(), impulse.index, impulse.fraction, impulse.amplitude);
}

// Past the table an impulse only counts its frames; its index stops growing there.
void advance(t_vco_impulse& impulse) {
  if (impulse.index < kSincStepsPerCrossing * 12 + 1) impulse.index += kSincStepsPerCrossing;
  impulse.position += 1.0f;
}

// The four impulses, each looked up where it stands and then moved on a frame.
float sum_then_advance(t_vco& v) {
  float s = 0.0f;
  for (t_vco_impulse& impulse : v.impulses) {
    s += lookup(impulse);
    advance(impulse);
  }
  return s;
}

float sum_after_advance(t_vco& v) {
  float s = 0.0f;
  for (t_vco_impulse& impulse : v.impulses) {
    advance(impulse);
    s += lookup(impulse);
  }
  return s;
}

float base_period(const t_vco& v) {
  return std::clamp(fast_exp2(v.log2_rate - v.coarse - v.fine - v.range), kShortestPeriod,
                    kVcoLongestPeriod);
}

// The update's modulation sum; the modulated period it gives is held to the period bounds.
float control_update(t_vco& v, float in1, float in2, bool glide_width) {
  v.period.advance();
  if (glide_width) v.pulse_width.advance();
  float x = in2 * v.depth2 + in1 * v.depth1;
  if (std::isnan(x)) x = 0;
  x = std::clamp(x, -kModulationExponentLimit, kModulationExponentLimit);
  v.modulated = std::clamp(v.period.current / fast_exp2(x), kShortestPeriod, kVcoLongestPeriod);
  return x;
}

bool update_due(t_vco& v) { return control_due(v.countdown, kVcoControlPeriod); }

float input(ModuleRecord* record, int k, int i) { return module_input_buffer(record, k)[i]; }

float pulse_factor(const t_vco& v, float in3) {
  const float f = 0.8f * v.pulse_mod * in3 + 1.0f;
  return std::isfinite(f) ? f : 1.0f;
}

// ---- sine and noise

void process_sine(ModuleRecord* record, int frames) {
  t_vco& v = *vco_of(record);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    if (update_due(v)) {
      const float x = control_update(v, input(record, 1, i), input(record, 2, i), false);
      v.increment = std::min(fast_exp2(x) / v.period.current, 1.0f);
    }
    v.phase = phase_wrap(v.phase + v.increment);
    out[i] = sine_poly(v.phase);
  }
}

void tick_sine(ModuleRecord* record) { process_sine(record, 1); }

void vco_process_noise(ModuleRecord* record, int frames) {
  RecordNoise& noise = vco_of(record)->noise;
  noise.begin(record);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) out[i] = noise_sample(noise.next());
}

void vco_tick_noise(ModuleRecord* record) { vco_process_noise(record, 1); }

// ---- frame-by-frame scheduling (the pulse and sawtooth ticks and the impulse pairs)

// Advances and looks up the four impulses; each one that has just started schedules its
// successor an interval after it. `on_schedule` runs for each.
template <class OnSchedule>
float frame_impulses(t_vco& v, OnSchedule on_schedule) {
  const float s = sum_after_advance(v);
  for (t_vco_impulse& impulse : v.impulses) {
    if (impulse.position >= 0.0f && impulse.position < 1.0f) {
      schedule(*impulse.next, impulse.position - impulse.interval);
      on_schedule();
    }
  }
  return s;
}

// The pulse's intervals: high for wh frames, low for the rest; both parts at least 1.1 frames so
// the ring never stops.
void set_frame_intervals(t_vco& v, float in3) {
  const float p = v.modulated;
  float high = std::max(v.pulse_width.current * p * pulse_factor(v, in3), 1.1f);
  if (p > 2.2f) high = std::min(high, p - 1.1f);
  const float low = p - high;
  v.impulses[0].interval = v.impulses[2].interval = high;
  v.impulses[1].interval = v.impulses[3].interval = low;
}

float frame_pulse_sum(ModuleRecord* record, int i) {
  t_vco& v = *vco_of(record);
  if (update_due(v)) {
    control_update(v, input(record, 1, i), input(record, 2, i), true);
    set_frame_intervals(v, input(record, 3, i));
  }
  return frame_impulses(v, [] {});
}

void tick_pulse(ModuleRecord* record) {
  float* out = module_output_buffer(record, 1);
  const float s = frame_pulse_sum(record, 0);
  out[0] = static_cast<float>(s + kFrameLeak * out[0]);
}

void process_impulses(ModuleRecord* record, int frames) {
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) out[i] = frame_pulse_sum(record, i);
}

void tick_impulses(ModuleRecord* record) { process_impulses(record, 1); }

void tick_saw(ModuleRecord* record) {
  t_vco& v = *vco_of(record);
  float* out = module_output_buffer(record, 1);
  if (update_due(v)) {
    control_update(v, input(record, 1, 0), input(record, 2, 0), true);
    v.saw_dc = kFrameSawDc / v.modulated;
    for (t_vco_impulse& impulse : v.impulses) impulse.interval = v.modulated;
  }
  const float s = frame_impulses(v, [&v] { v.latched_dc = v.saw_dc; });
  out[0] = static_cast<float>(s - v.latched_dc + kFrameSawLeak * out[0]);
}

// ---- block scheduling (the pulse and sawtooth blocks)

// The current impulse's segment is over: its successor starts now (or at once when late).
void block_schedule(t_vco& v) {
  t_vco_impulse& c = *v.current;
  const float d = c.position - v.durations[c.selector];
  if (d >= 0.0f) {
    schedule(*c.next, -1.0f);
  } else if (d >= -1.0f) {
    schedule(*c.next, d);
  } else {
    return;
  }
  v.current = c.next;
}

void set_block_durations(t_vco& v, float in3) {
  const float p = v.modulated;
  float w = v.pulse_width.current * p * pulse_factor(v, in3);
  w = w > p - 4.0f ? p - 4.0f : std::max(w, 4.0f);
  v.durations[0] = p - w;
  v.durations[1] = w;
}

void process_pulse(ModuleRecord* record, int frames) {
  t_vco& v = *vco_of(record);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    if (update_due(v)) {
      control_update(v, input(record, 1, i), input(record, 2, i), true);
      set_block_durations(v, input(record, 3, i));
    }
    block_schedule(v);
    v.integrator = kBlockLeak * v.integrator + sum_then_advance(v);
    out[i] = v.integrator;
  }
}

// The DC term an update computes is in force from the next frame on.
void process_saw(ModuleRecord* record, int frames) {
  t_vco& v = *vco_of(record);
  float* out = module_output_buffer(record, 1);
  for (int i = 0; i < frames; ++i) {
    if (update_due(v)) {
      control_update(v, input(record, 1, i), input(record, 2, i), false);
      v.saw_dc = 1.0f / v.modulated;
      v.durations[0] = v.durations[1] = v.modulated;
    }
    block_schedule(v);
    const float s = sum_then_advance(v) - v.latched_dc;
    v.latched_dc = v.saw_dc;
    v.integrator = kSawLeak * v.integrator + s;
    out[i] = v.integrator;
  }
}

// ---- waves

void prepare_ring(t_vco& v, float second_amplitude) {
  const float p = v.modulated;
  const float pw = v.pulse_width.current;
  const float amplitudes[4] = {1.0f, second_amplitude, 1.0f, second_amplitude};
  const float starts[4] = {-1.0f, -pw * p, -p, -(pw + 1.0f) * p};
  for (int k = 0; k < 4; ++k) {
    t_vco_impulse& impulse = v.impulses[k];
    impulse.amplitude = amplitudes[k];
    schedule(impulse, starts[k]);
    impulse.interval = 1.0f;
  }
  v.integrator = 0;
}

void install(ModuleRecord* record, void (*tick)(ModuleRecord*),
             void (*process)(ModuleRecord*, int)) {
  record->tick = tick;
  record->process = process;
}

// Waves outside 0..4 are kept and change nothing.
void apply_wave(t_vco& v) {
  switch (v.wave) {
    case kVcoSine:
      v.phase = 0;
      v.integrator = 0;
      install(&v, tick_sine, process_sine);
      break;
    case kVcoPulse:
      prepare_ring(v, -1.0f);
      install(&v, tick_pulse, process_pulse);
      break;
    case kVcoSaw:
      prepare_ring(v, 1.0f);
      install(&v, tick_saw, process_saw);
      break;
    case kVcoNoise: install(&v, vco_tick_noise, vco_process_noise); break;
    case kVcoImpulses: install(&v, tick_impulses, process_impulses); break;
  }
}

// ---- parameters

float vco_coarse_of_midi(float v) { return 0.156984993f * v - 0.0004921093398f * v * v; }

int vco_midi_of_coarse(float coarse) {
  // Above the top of the quadratic (12.52, only from a state text) it answers its top.
  const double root = std::sqrt(std::max(0.0, 0.024644288027210047 - 0.0019684373592 * coarse));
  return midi_limited(int_toward_zero((0.156984993 - root) * 1016.0343638330597 + 0.5));
}

int answer_of(const t_vco& v, int id) {
  switch (id) {
    case kVcoCoarseId: return vco_midi_of_coarse(v.coarse);
    case kVcoFineId: return midi_of_fine(v.fine);
    case kVcoRangeId: return int_toward_zero(2.5f + v.range);
    case kVcoWaveId: return v.wave;
    case kVcoMod1Id: return int_toward_zero(64.0f * v.depth1 + 0.5f);
    case kVcoMod2Id: return int_toward_zero(64.0f * v.depth2 + 0.5f);
    case kVcoPulseWidthId: return int_toward_zero(274.0f * v.pulse_width.target - 9.5f);
    case kVcoPulseModId: return int_toward_zero(127.0f * v.pulse_mod + 0.5f);
    case kVcoFrequencyId: return int_toward_zero(fast_exp2(v.coarse + v.fine + v.range));
  }
  return 0;
}

void retune(ModuleRecord* record) {
  t_vco& v = *vco_of(record);
  v.period.retargetNanHolds(base_period(v));
  module_report_read_back(record, kVcoFrequencyId);
}

// A value that repeats the answer of a setting leaves it as it is (a get-then-set changes
// nothing); the wave is an action that prepares its routine whatever it held. The range takes
// whole octaves, so its answer and its state line agree with it.
int set_parameter_vco(ModuleRecord* record, t_parameter_message* message) {
  t_vco& v = *vco_of(record);
  float m = 0;
  const int id = message->parameter_id;
  if (!message_number(message, m) || !std::isfinite(m) || id < kVcoCoarseId || id > kVcoPulseModId)
    return 0;
  if (id != kVcoWaveId && message_repeats_step(m, answer_of(v, id))) return 0;
  m = midi_limited(m);
  switch (id) {
    case kVcoCoarseId: v.coarse = vco_coarse_of_midi(m); break;
    case kVcoFineId: v.fine = fine_of_midi(m); break;
    case kVcoRangeId: v.range = std::trunc(std::min(m, 4.0f)) - 2.0f; break;
    case kVcoWaveId:
      v.countdown = 0;
      v.wave = static_cast<int>(m);
      apply_wave(v);
      return 0;
    case kVcoMod1Id: v.depth1 = m / 64.0f; return 0;
    case kVcoMod2Id: v.depth2 = m / 64.0f; return 0;
    case kVcoPulseWidthId: v.pulse_width.retargetNanHolds(pulse_width_of_midi(m)); return 0;
    case kVcoPulseModId: v.pulse_mod = m * 0.007874016f; return 0;
  }
  retune(record);
  return 0;
}

int get_parameter_vco(ModuleRecord* record, int id, t_parameter_message* message) {
  message_fill_midi_int(record, id, answer_of(*vco_of(record), id), message);
  return 0;
}

int save_state_vco(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_vco& v = *vco_of(record);
  const std::pair<const char*, std::string> lines[] = {
      {"coarse", number_text(v.coarse)},
      {"fine", number_text(v.fine)},
      {"range", number_text(v.range)},
      {"wave_type", std::to_string(v.wave)},
      {"freq_mod1", number_text(v.depth1)},
      {"freq_mod2", number_text(v.depth2)},
      {"pulse_width", number_text(v.pulse_width.target)},
      {"pulse_width_mod", number_text(v.pulse_mod)}};
  for (const auto& [name, value] : lines)
    state_write_line(stream, indentation, name, value, kVcoStateNameWidth);
  return 0;
}

void load_line(t_vco& v, const std::string& name, const std::string& text) {
  float value = 0;
  if (!state_number_within(text, kVcoStateLimit, value)) return;
  if (name == "coarse") v.coarse = value;
  else if (name == "fine") v.fine = value;
  else if (name == "freq_mod1") v.depth1 = value;
  else if (name == "freq_mod2") v.depth2 = value;
  else if (name == "pulse_width_mod") v.pulse_mod = value;
  else if (name == "range") v.range = std::trunc(value);
  else if (name == "wave_type") v.wave = static_cast<int>(value);
  else if (name == "pulse_width") v.pulse_width.retargetNanHolds(value);
}

int load_state_vco(ModuleRecord* record, std::istream& stream) {
  t_vco& v = *vco_of(record);
  const int read = state_read_pairs(stream, [&v](const std::string& name, const std::string& text) {
    load_line(v, name, text);
  });
  if (read != 0) return -1;
  v.period.retargetNanHolds(base_period(v));
  apply_wave(v);
  for (int id = kVcoCoarseId; id <= kVcoFrequencyId; ++id) module_report_read_back(record, id);
  return 0;
}

void set_sampling_rate_vco(ModuleRecord* record, int rate) {
  vco_of(record)->sampling_rate = static_cast<float>(rate);
}

void set_defaults(t_vco& v) {
  v.wave = kVcoPulse;
  v.coarse = kMiddleCTwoPlacesOctavesF;
  v.log2_rate = static_cast<float>(std::log(static_cast<double>(v.sampling_rate)) *
                                   1.4426950408889634);
  v.period = ramp_at(base_period(v), kGlideUpdates);
  v.pulse_width = ramp_at(0.2f, kGlideUpdates);
  v.modulated = v.sampling_rate * kMiddleCPeriodTwoPlacesF;
  for (int k = 0; k < 4; ++k) {
    v.impulses[k].next = &v.impulses[(k + 1) % 4];
    v.impulses[k].selector = k % 2;
  }
  prepare_ring(v, -1.0f);
  v.durations[0] = 0.2f * v.modulated;
  v.durations[1] = 0.8f * v.modulated;
  v.current = &v.impulses[0];
  v.countdown = kVcoControlPeriod;
}

}  // namespace

ModuleRecord* create_vco(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_fields(creation_text, head, nullptr, 0)) return nullptr;
  vco_sinc_table();  // built here, before any block reads it
  t_vco* v = create_module_record<t_vco>(3, 1);
  if (!v) return nullptr;
  v->sampling_rate = head.rate;
  v->buffer_size = head.blockSize;
  set_defaults(*v);
  install(v, tick_pulse, process_pulse);
  v->set_parameter = set_parameter_vco;
  v->get_parameter = get_parameter_vco;
  v->save_state = save_state_vco;
  v->load_state = load_state_vco;
  v->set_sampling_rate = set_sampling_rate_vco;
  v->reset = [](ModuleRecord* record) { vco_of(record)->noise.restart(); };
  module_set_names(v, "vco", head.name);
  return v;
}
