// The VN sync LFO: its settings and what follows a changed one, messages, state, reset, and the
// five block routines: one frame loop (restart and retrigger, the clock and its edges, the phase
// steered onto the clock or folded at each internal edge, modulation every 41 frames, the delay
// and fade-in envelope) around each wave.
#include "modules/analog/oscillators/vn_sync_lfo.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "dsp/control_signal.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/oscillators/oscillator_support.h"
#include "modules/analog/oscillators/sync_lfo.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace vn_sync_lfo {
namespace {

constexpr float kMinimumTime = 0.00006103515625f;  // 2^-14 s: a delay or fade at most this is off
constexpr int kModulationReload = 40;
constexpr int kEdgesFree = 240;  // internal clock edges per free-running cycle
// Frames since an edge stop counting here, far beyond any clock anyone waits for.
constexpr int kFrameCountLimit = INT_MAX / 2;
constexpr const char* kResetOnGateName = "do_reset_on_gate";

enum EnvelopeState { kOpen = 0, kDelaying = 1, kFading = 2 };
enum VnSyncLfoSetting {
  kVnSyncLfoClock,
  kVnSyncLfoCoarse,
  kVnSyncLfoFine,
  kVnSyncLfoSteps,
  kVnSyncLfoWave,
  kVnSyncLfoPolarity,
  kVnSyncLfoPulseWidth
};

using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Switch = Parameter_T<LinearDriver, ParameterIntValue>;
using Cube = Parameter_T<CubeDriver, ParameterFloatValue>;

struct t_vn_sync_lfo : ModuleRecord {
  float sampling_rate;
  // clock source, tempo whole part, tenths, steps, wave type, polarity switch, pulse width: in
  // the message and state order
  int settings[kSyncLfoSettings];
  float tempo;
  float sign;
  float width;  // o: the pulse width as a fraction
  float slope_width;
  float rising, falling, rising_offset;
  // the delay and fade-in envelope
  int envelope;
  float envelope_rate;
  float fade_level, fade_target, fade_step;
  int fade_left;
  int delay_length, delay_left;
  float fade_time;
  bool last_envelope_gate;
  // the oscillator
  float phase, increment;
  int frames_since_edge, edges_per_cycle, edges_counted;
  float random_value, glide_value, random_target, glide_step;
  int glide_left;
  float offset;
  int retrigger_gate;
  bool restart_request, restart_latch, voices_restart;
  float clock_level;
  bool clock_latch;
  float half_period, accumulator;
  // the parameters and their companions
  Exponential alt_tempo, env_delay, env_fade;
  Linear phase_setting;
  float phase_in_force;
  bool reset_on_gate;
  Switch on_off;
  int zeroed;
  Switch once;
  bool once_finished;
  Cube rate_mod;
  Switch rate_mod_inv;
  Linear amp_mod;
  Switch amp_mod_inv;
  // Its own: a source shared on the thread would let one instance change another.
  RecordNoise draws;
};

t_vn_sync_lfo& vn_sync_lfo_of(ModuleRecord* record) { return *static_cast<t_vn_sync_lfo*>(record); }

bool is_on(const Parameter& p) { return p.getMidiInt() != 0; }
int steps_of(const t_vn_sync_lfo& l) { return std::max(l.settings[kVnSyncLfoSteps], 0); }

// 2^x for the modulation factors, the exponent held to +-64 and a NaN taken as 0.
float held_exp2(float x) {
  if (std::isnan(x)) return 1;
  return fast_exp2(std::clamp(x, -kModulationExponentLimit, kModulationExponentLimit));
}

// ---- what follows a changed control ----

void update_tempo(t_vn_sync_lfo& l) {
  l.tempo = held_clock_tempo(l.settings[kVnSyncLfoCoarse], l.settings[kVnSyncLfoFine]);
  l.half_period = 30 * l.sampling_rate / (240 * l.tempo);
  l.alt_tempo.setValue(l.tempo);
}

void update_alt_tempo(t_vn_sync_lfo& l) {
  const float v = l.alt_tempo.getValue();
  l.settings[kVnSyncLfoFine] = static_cast<int>((v - std::trunc(v)) * 10);
  l.settings[kVnSyncLfoCoarse] = static_cast<int>(v);
  update_tempo(l);
}

void update_steps(t_vn_sync_lfo& l) {
  if (l.settings[kVnSyncLfoSteps] >= kTempoDivisions)
    l.settings[kVnSyncLfoSteps] = kTempoDivisions - 1;
  const int steps = steps_of(l);
  l.settings[kVnSyncLfoClock] = steps > 0 ? 1 : 0;
  l.edges_per_cycle = static_cast<int>(60 * tempo_division_beats()[steps]);
}

// The shape is held to the pulse width's range, so no slope is infinite.
void update_pulse_width(t_vn_sync_lfo& l) {
  const float pw = static_cast<float>(std::clamp(l.settings[kVnSyncLfoPulseWidth], 0, 127));
  l.width = pw * 0.007874016f;
  l.slope_width = 0.007086614f * pw + 0.05f;
  l.falling = -2 / l.slope_width;
  l.rising = 2 / (1 - l.slope_width);
  l.rising_offset = -1 - l.slope_width * l.rising;
}

void install_wave(t_vn_sync_lfo& l);

void update_polarity(t_vn_sync_lfo& l) {
  if (l.settings[kVnSyncLfoPolarity] == 0) l.sign = 1;
  if (l.settings[kVnSyncLfoPolarity] == 1) l.sign = -1;
}

// With retrigger on the offset moves the phase with it; otherwise each voice draws its own
// offset in [0, p].
void update_phase(t_vn_sync_lfo& l) {
  const float p = l.phase_setting.getValue();
  if (p == l.phase_in_force) return;
  const float offset = l.reset_on_gate ? p : static_cast<float>(l.draws.draw(&l)) * p / 32767;
  l.phase = l.phase - l.offset + offset;
  l.offset = offset;
  l.phase_in_force = p;
}

// A delay under way keeps the share of it still to run.
void update_delay(t_vn_sync_lfo& l) {
  const float d = l.env_delay.getValue();
  if (l.envelope == kDelaying && l.delay_length > 0)
    l.delay_left = static_cast<int>(static_cast<float>(l.delay_left) /
                                    static_cast<float>(l.delay_length) * l.envelope_rate * d);
  l.delay_length = d > kMinimumTime ? static_cast<int>(d * l.envelope_rate) : 0;
}

void update_fade(t_vn_sync_lfo& l) {
  const float f = l.env_fade.getValue();
  const int length = static_cast<int>(l.fade_time * l.envelope_rate);
  if (l.envelope == kFading && length > 0) {
    const float q = static_cast<float>(l.fade_left) / static_cast<float>(length);
    if (q > 0) {
      l.fade_left = static_cast<int>(q * l.envelope_rate * f);
      if (l.fade_left != 0)
        l.fade_step = (l.fade_target - l.fade_level) / static_cast<float>(l.fade_left);
      else
        l.fade_level = l.fade_target;
    }
  }
  l.fade_time = f;
}

void update_once(t_vn_sync_lfo& l);

// Voice copies restart together when retrigger goes off; one-shot cycles need retrigger.
void update_reset_on_gate(t_vn_sync_lfo& l) {
  if (l.reset_on_gate) return;
  if (l.slaves) l.voices_restart = true;
  if (is_on(l.once)) {
    l.once.setMidiInt(0);
    update_once(l);
    module_report_read_back(&l, kVnLfoOnceId);
  }
}

void update_once(t_vn_sync_lfo& l) {
  if (!is_on(l.once) || l.reset_on_gate) return;
  l.reset_on_gate = true;
  update_reset_on_gate(l);
  module_report_read_back(&l, kVnLfoResetOnGateId);
}

void update_all(t_vn_sync_lfo& l) {
  update_delay(l);
  update_fade(l);
  update_tempo(l);
  update_steps(l);
  update_pulse_width(l);
  install_wave(l);
  update_polarity(l);
  if (!l.reset_on_gate && l.slaves) l.voices_restart = true;
  update_phase(l);
  if (!l.reset_on_gate && is_on(l.once)) {
    l.once.setMidiInt(0);
    update_once(l);
    module_report_read_back(&l, kVnLfoOnceId);
  }
}

// ---- block routines ----

// What a block reads once: the modulation depths, inputs and factors, the gate frame.
struct Modulation {
  float j, k, rate;  // rate depth, its input, the rate factor
  float q, p, amp;   // amplitude depth, its input, the amplitude factor
  int countdown;
};

Modulation modulation_of(const t_vn_sync_lfo& l, const float* amp_in, const float* rate_in) {
  Modulation m{};
  if (steps_of(l) == 0) {
    m.j = (is_on(l.rate_mod_inv) ? -1.0f : 1.0f) * l.rate_mod.getValue();
    m.k = rate_in[0];
    m.rate = held_exp2(m.j * m.k);
  } else {
    m.rate = 1;
  }
  m.q = (is_on(l.amp_mod_inv) ? -1.0f : 1.0f) * l.amp_mod.getValue();
  m.p = amp_in[0];
  m.amp = held_exp2(m.q * m.p);
  m.countdown = kModulationReload;
  return m;
}

void modulate(Modulation& m, float amp_in, float rate_in) {
  if (--m.countdown >= 0) return;
  m.countdown = kModulationReload;
  if (m.j != 0 && rate_in != m.k) {
    m.k = rate_in;
    m.rate = held_exp2(m.j * m.k);
  }
  if (m.q != 0 && amp_in != m.p) {
    m.p = amp_in;
    m.amp = held_exp2(m.q * m.p);
  }
}

void restart_voices(t_vn_sync_lfo& l) {
  if (!l.voices_restart) return;
  l.voices_restart = false;
  l.restart_request = true;
  for (t_module_node* node = l.slaves; node; node = node->next)
    if (node->record && node->record->type_key && std::strcmp(node->record->type_key, "vn_sync_lfo") == 0)
      vn_sync_lfo_of(node->record).restart_request = true;
}

// A new random value for the cycle: the step's value, and the glide's aim over the frames the
// cycle is expected to last.
void new_random(t_vn_sync_lfo& l) {
  const float u = static_cast<float>(l.draws.draw(&l)) * kRandomToTwo - 1;
  l.random_value = l.random_target = u;
  const double frames = static_cast<double>(l.frames_since_edge) * l.edges_per_cycle;
  const int k = static_cast<int>(std::min(frames, static_cast<double>(kFrameCountLimit)));
  l.glide_left = k;
  if (k != 0) l.glide_step = (u - l.glide_value) / static_cast<float>(k);
  else l.glide_value = u;
}

// Whole cycles off, as repeated subtraction would take them, in one bounded step.
void fold_below_one(float& phase) {
  if (phase >= 1) phase -= std::floor(phase);
}

void restart_or_retrigger(t_vn_sync_lfo& l, float gate) {
  if (l.restart_request) {
    l.phase = l.offset;
    l.edges_counted = 0;
    l.restart_request = false;
    return;
  }
  if (gate < kGateThreshold) {
    l.retrigger_gate = 0;
  } else if (l.retrigger_gate == 0 && l.reset_on_gate) {
    new_random(l);
    l.phase = l.offset;
    l.once_finished = false;
    l.edges_counted = 0;
    l.retrigger_gate = 1;
  }
}

float clock_level(t_vn_sync_lfo& l, float input) {
  if (l.settings[kVnSyncLfoClock] == 0) {
    internal_clock_frame(l.accumulator, l.half_period, l.clock_level);
  } else if (l.settings[kVnSyncLfoClock] == 1) {
    l.clock_level = input;
  }
  return l.clock_level;
}

// At a rising edge: a cycle may end; free-running folds the phase, synced steers it to arrive
// at the cycle's end with its last edge, from the clock period just measured.
void rising_edge(t_vn_sync_lfo& l) {
  const bool synced = steps_of(l) > 0;
  if (l.edges_counted >= l.edges_per_cycle) {
    if (is_on(l.once)) l.once_finished = true;
    else if (synced) l.phase = l.offset;
    else fold_below_one(l.phase);
    new_random(l);
    l.edges_counted = 0;
  }
  const int c = l.edges_counted++;
  if (!synced) {
    fold_below_one(l.phase);
  } else if (l.frames_since_edge == 0) {
    l.increment = 0;
  } else {
    const float end = l.offset > 0 ? l.offset + 1 : 1.0f;
    l.increment = (end - l.phase) / (static_cast<float>(l.edges_per_cycle - c) *
                                     static_cast<float>(l.frames_since_edge));
    if (l.increment < 0) {
      l.phase = l.offset + 1;
      l.increment = 0;
    }
  }
  l.frames_since_edge = 1;
  l.clock_latch = true;
}

void clock_edge(t_vn_sync_lfo& l, float level) {
  if (level < kGateThreshold) l.clock_latch = false;
  if (level >= kGateThreshold && !l.clock_latch) rising_edge(l);
  else if (l.frames_since_edge < kFrameCountLimit) ++l.frames_since_edge;
}

// The wave of the phase l at the offset t, the amplitude factor included.
float sine_wave(const t_vn_sync_lfo& l, float amp) {
  return amp * l.sign * sine_poly(phase_wrap(l.phase));
}

float triangle_wave(const t_vn_sync_lfo& l, float amp) {
  const float p = l.phase, t = l.offset, o = l.width;
  float y;
  if (p < o) y = l.falling * p + 1;
  else if (p < 1) y = l.rising * p + l.rising_offset;
  else if (p < o + 1 && p - 1 < t) y = l.falling * (p - 1) + 1;
  else if (p < t + 1 && t > 0) y = l.rising * (p - 1) + l.rising_offset;
  else y = l.falling * t + 1;  // held after the cycle's end
  return y * amp;
}

float pulse_wave(const t_vn_sync_lfo& l, float amp) {
  const float p = l.phase, o = l.width;
  const bool high = p <= o || (p >= 1 && p <= o + 1 && p - 1 < l.offset);
  return high ? amp : -amp;
}

float random_wave(const t_vn_sync_lfo& l, float amp) { return amp * l.random_value; }
float glide_wave(const t_vn_sync_lfo& l, float amp) { return amp * l.glide_value; }

// Fade-in from 0 over the fade time, or the wave at once when there is none; the frame that
// starts a fade is silent.
float start_fade(t_vn_sync_lfo& l, float y) {
  l.fade_target = 1;
  if (!(l.fade_time > kMinimumTime)) {
    l.fade_level = 1;
    l.fade_left = 0;
    l.envelope = kOpen;
    return y;
  }
  l.fade_level = 0;
  l.envelope = kFading;
  const int k = static_cast<int>(l.fade_time * l.envelope_rate);
  l.fade_left = k;
  if (k != 0) l.fade_step = 1 / static_cast<float>(k);
  else l.fade_level = 1;
  return 0;
}

float gate_opens(t_vn_sync_lfo& l, float y) {
  if (l.delay_length <= 0) return start_fade(l, y);
  l.delay_left = l.delay_length;
  l.envelope = kDelaying;
  return 0;
}

float envelope(t_vn_sync_lfo& l, float gate, float y) {
  const bool high = gate > kGateThreshold;
  const bool edge = high && !l.last_envelope_gate;
  l.last_envelope_gate = high;
  switch (l.envelope) {
    case kDelaying: {
      const int left = (edge ? l.delay_length : l.delay_left) - 1;
      l.delay_left = left;
      if (left <= 0) start_fade(l, y);
      return 0;
    }
    case kFading:
      if (edge) return gate_opens(l, y);
      if (l.fade_left == 0) {
        l.envelope = kOpen;
        return y;
      }
      --l.fade_left;
      l.fade_level += l.fade_step;
      return y * l.fade_level;
    default:
      return edge ? gate_opens(l, y) : y;
  }
}

// Where the phase may advance: the random waves stop at the cycle's end, the sine also while a
// finished one-shot holds it; the triangle and the pulse always run.
template <int kVnSyncLfoWave>
bool phase_advances(const t_vn_sync_lfo& l) {
  if (kVnSyncLfoWave == kVnLfoTriangle || kVnSyncLfoWave == kVnLfoPulse) return true;
  if (!(l.phase < l.offset + 1)) return false;
  return kVnSyncLfoWave != kVnLfoSine || !(l.once_finished && is_on(l.once));
}

template <int kVnSyncLfoWave>
float wave_of(const t_vn_sync_lfo& l, float amp) {
  switch (kVnSyncLfoWave) {
    case kVnLfoSine: return sine_wave(l, amp);
    case kVnLfoPulse: return pulse_wave(l, amp);
    case kVnLfoRandom: return random_wave(l, amp);
    case kVnLfoGlide: return glide_wave(l, amp);
    default: return triangle_wave(l, amp);
  }
}

// False, with the output zeroed once, while the module is off.
bool running(t_vn_sync_lfo& l, float* out, int frames) {
  if (is_on(l.on_off)) {
    l.zeroed = 0;
    return true;
  }
  if (l.zeroed < frames) {
    std::fill(out, out + frames, 0.0f);
    l.zeroed = frames;
  }
  return false;
}

template <int kVnSyncLfoWave>
void process_vn_sync_lfo(ModuleRecord* record, int frames) {
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  const float* clock = module_input_buffer(record, 1);
  const float* gate = module_input_buffer(record, 2);
  const float* amp_in = module_input_buffer(record, 3);
  const float* rate_in = module_input_buffer(record, 4);
  float* out = module_output_buffer(record, 1);
  restart_voices(l);
  if (!running(l, out, frames)) return;
  Modulation m = modulation_of(l, amp_in, rate_in);
  if (steps_of(l) == 0) l.increment = 0.016666668f * l.tempo / l.sampling_rate;
  for (int j = 0; j < frames; ++j) {
    restart_or_retrigger(l, gate[kVnSyncLfoWave == kVnLfoPulse ? j : 0]);
    clock_edge(l, clock_level(l, clock[j]));
    modulate(m, amp_in[j], rate_in[j]);
    out[j] = envelope(l, gate[j], wave_of<kVnSyncLfoWave>(l, m.amp));
    if (phase_advances<kVnSyncLfoWave>(l)) l.phase += m.rate * l.increment;
    if (kVnSyncLfoWave == kVnLfoGlide && l.glide_left > 0) {
      --l.glide_left;
      l.glide_value += l.glide_step;
    }
  }
}

// 0 to 4 install their wave's routine; any other number runs the triangle and keeps its number.
void install_wave(t_vn_sync_lfo& l) {
  switch (l.settings[kVnSyncLfoWave]) {
    case kVnLfoSine: l.process = process_vn_sync_lfo<kVnLfoSine>; break;
    case kVnLfoPulse: l.process = process_vn_sync_lfo<kVnLfoPulse>; break;
    case kVnLfoRandom: l.process = process_vn_sync_lfo<kVnLfoRandom>; break;
    case kVnLfoGlide: l.process = process_vn_sync_lfo<kVnLfoGlide>; break;
    default: l.process = process_vn_sync_lfo<kVnLfoTriangle>;
  }
}

// ---- messages ----

void set_setting(t_vn_sync_lfo& l, int id, int n) {
  // The steps pick the clock, as a load and a reset work it out again from them: a clock source
  // of its own would not outlive either, and one other than 0 or 1 would stop the clock.
  if (id == kVnLfoClockId) return;
  int& setting = l.settings[id - kVnLfoClockId];
  setting = id == kVnLfoCoarseId ? (n < INT_MAX ? n + 1 : n) : n;
  switch (id) {
    case kVnLfoCoarseId:
    case kVnLfoFineId: update_tempo(l); break;
    case kVnLfoStepsId: update_steps(l); break;
    case kVnLfoWaveId: install_wave(l); break;
    case kVnLfoPolarityId: update_polarity(l); break;
    case kVnLfoPulseWidthId: update_pulse_width(l); break;
    default: break;
  }
}

// The four continuous parameters take a physical value (held to their range) or a MIDI one. A
// value that stays as it was updates nothing: an echoed tempo of 33.3 would otherwise be split
// anew into 33 and 2 tenths, and a delay under way would lose a frame to rounding.
void set_continuous(t_vn_sync_lfo& l, Parameter& p, bool physical, float x) {
  const float before = p.getValue();
  if (physical) p.setHeldValue(x);
  else p.setMidi(x);
  if (p.getValue() == before) return;
  switch (p.getId()) {
    case kVnLfoTempoId: update_alt_tempo(l); break;
    case kVnLfoPhaseId: update_phase(l); break;
    case kVnLfoDelayId: update_delay(l); break;
    default: update_fade(l);
  }
}

void press_restart(t_vn_sync_lfo& l, int n) {
  if (n == 1 && !l.restart_latch) l.restart_latch = l.restart_request = true;
  if (n == 0) l.restart_latch = false;
}

Parameter* continuous(t_vn_sync_lfo& l, int id) {
  switch (id) {
    case kVnLfoTempoId: return &l.alt_tempo;
    case kVnLfoPhaseId: return &l.phase_setting;
    case kVnLfoDelayId: return &l.env_delay;
    case kVnLfoFadeId: return &l.env_fade;
    default: return nullptr;
  }
}

Parameter* switch_or_depth(t_vn_sync_lfo& l, int id) {
  switch (id) {
    case kVnLfoRateModId: return &l.rate_mod;
    case kVnLfoRateModInvId: return &l.rate_mod_inv;
    case kVnLfoAmpModId: return &l.amp_mod;
    case kVnLfoAmpModInvId: return &l.amp_mod_inv;
    case kOnOffParameterId: return &l.on_off;
    default: return nullptr;
  }
}

int set_parameter_vn_sync_lfo(ModuleRecord* record, t_parameter_message* message) {
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  const bool physical = message->kind == kMessagePhysical;
  float x = physical ? message->value.as_float : 0.0f;
  if (!physical && !message_number(message, x)) return 0;
  if (!std::isfinite(x)) return 0;
  const int n = physical ? 0 : message->kind == kMessageMidiInt ? message->value.as_int
                                                                 : int_toward_zero(x);
  const int id = message->parameter_id;
  if (id >= kVnLfoClockId && id <= kVnLfoPulseWidthId) {
    set_setting(l, id, n);
  } else if (id == kVnLfoRestartId) {
    press_restart(l, n);
  } else if (Parameter* p = continuous(l, id)) {
    set_continuous(l, *p, physical, x);
  } else if (id == kVnLfoResetOnGateId) {
    l.reset_on_gate = n > 0;
    update_reset_on_gate(l);
  } else if (id == kVnLfoOnceId) {
    l.once.setMidiInt(n > 0 ? 1 : 0);
    update_once(l);
  } else if (Parameter* q = switch_or_depth(l, id)) {
    q->setMidiInt(n);
  }
  return 0;
}

int get_parameter_vn_sync_lfo(ModuleRecord* record, int id, t_parameter_message* message) {
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  int value = 0;
  int result = 0;
  if (id >= kVnLfoClockId && id <= kVnLfoPulseWidthId) {
    value = l.settings[id - kVnLfoClockId] - (id == kVnLfoCoarseId ? 1 : 0);
  } else if (id == kVnLfoResetOnGateId) {
    value = l.reset_on_gate ? 1 : 0;
  } else if (id == kVnLfoOnceId) {
    value = l.once.getMidiInt();
  } else if (const Parameter* p = continuous(l, id)) {
    value = p->getMidiInt();
  } else if (const Parameter* q = switch_or_depth(l, id)) {
    value = q->getMidiInt();
  } else {
    result = 1;
  }
  message_fill_midi_int(record, id, value, message);
  return result;
}

// ---- state ----

void write_parameter(std::ostream& stream, const char* indentation, const Parameter& p) {
  const std::string name = p.getName();
  state_write_field(stream, indentation, name, p.getStateText(), name.size() + 3);
}

int save_state_vn_sync_lfo(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  for (int k = 0; k < kSyncLfoSettings; ++k)
    state_write_field(stream, indentation, kSyncLfoSettingNames[k], std::to_string(l.settings[k]),
                      kSyncLfoNameWidth);
  for (const Parameter* p : {static_cast<Parameter*>(&l.phase_setting),
                             static_cast<Parameter*>(&l.env_delay), static_cast<Parameter*>(&l.env_fade)})
    write_parameter(stream, indentation, *p);
  state_write_field(stream, indentation, kResetOnGateName, l.reset_on_gate ? "1" : "0",
                    kSyncLfoNameWidth);
  for (const Parameter* p : {static_cast<Parameter*>(&l.on_off), static_cast<Parameter*>(&l.once),
                             static_cast<Parameter*>(&l.rate_mod),
                             static_cast<Parameter*>(&l.rate_mod_inv),
                             static_cast<Parameter*>(&l.amp_mod),
                             static_cast<Parameter*>(&l.amp_mod_inv)})
    write_parameter(stream, indentation, *p);
  return 0;
}

// The modulation amounts are not read back: after a load they keep their values.
void load_line(t_vn_sync_lfo& l, const std::string& name, const std::string& text) {
  for (int k = 0; k < kSyncLfoSettings; ++k)
    if (name == kSyncLfoSettingNames[k]) return state_read_whole(text, l.settings[k]);
  for (Parameter* p : {static_cast<Parameter*>(&l.phase_setting),
                       static_cast<Parameter*>(&l.env_delay), static_cast<Parameter*>(&l.env_fade),
                       static_cast<Parameter*>(&l.on_off), static_cast<Parameter*>(&l.once)})
    if (name == p->getName()) return p->setStateText(text);
  if (name == kResetOnGateName) {
    int v = l.reset_on_gate ? 1 : 0;
    state_read_whole(text, v);
    l.reset_on_gate = v > 0;
  }
}

constexpr int kReportsAfterLoad[] = {kOnOffParameterId, 2, 11, 3, 4, 5, 6, 7, 8,
                                     12, 14, 15, 16, 17, 18, 19, 20, 21};

int load_state_vn_sync_lfo(ModuleRecord* record, std::istream& stream) {
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  const int read = state_read_pairs(stream, [&l](const std::string& name, const std::string& text) {
    load_line(l, name, text);
  });
  update_all(l);
  if (read != 0) return -1;
  for (int id : kReportsAfterLoad) module_report_read_back(record, id);
  return 0;
}

// ---- reset, rate, creation ----

void reset_vn_sync_lfo(ModuleRecord* record) {
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  l.fade_time = l.env_fade.getValue();
  l.envelope = kOpen;
  l.envelope_rate = l.sampling_rate;
  l.fade_level = l.fade_target = 1;
  l.fade_left = 0;
  l.delay_length = static_cast<int>(l.env_delay.getValue() * l.sampling_rate);
  l.delay_left = 0;
  l.last_envelope_gate = false;
  l.glide_value = l.random_target;
  l.glide_left = 0;
  l.frames_since_edge = l.edges_counted = 0;
  l.clock_level = l.accumulator = 0;
  l.clock_latch = false;
  l.retrigger_gate = 0;
  l.draws.restart();
  update_all(l);
}

void set_sampling_rate_vn_sync_lfo(ModuleRecord* record, int rate) {
  if (!creation_rate_supported(rate)) return;
  t_vn_sync_lfo& l = vn_sync_lfo_of(record);
  l.sampling_rate = static_cast<float>(rate);
  l.half_period = 30 * l.sampling_rate / (240 * l.tempo);
}

void init_parameters(t_vn_sync_lfo& l) {
  using namespace parameter_unit;
  l.alt_tempo.init(kVnLfoTempoId, 3, 1000, 120, "alt_tempo", BpmAsHertz);
  l.env_delay.init(kVnLfoDelayId, kMinimumTime, 5, kMinimumTime, "env_delay", SecondsOrOff);
  l.env_fade.init(kVnLfoFadeId, kMinimumTime, 5, kMinimumTime, "env_fade", SecondsOrOff);
  l.phase_setting.init(kVnLfoPhaseId, 0, 1, 0, "phase", Midi);
  l.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  l.once.init(kVnLfoOnceId, 0, 1, 0, "once", Midi);
  l.rate_mod.init(kVnLfoRateModId, 0, 8, 0, "rate_mod", Midi);
  l.rate_mod_inv.init(kVnLfoRateModInvId, 0, 1, 0, "rate_mod_inv", Midi);
  l.amp_mod.init(kVnLfoAmpModId, 0, 2, 0, "amp_mod", Midi);
  l.amp_mod_inv.init(kVnLfoAmpModInvId, 0, 1, 0, "amp_mod_inv", Midi);
}

ModuleRecord* create_vn_sync_lfo(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_vn_sync_lfo* l = create_module_record<t_vn_sync_lfo>(4, 1);
  if (!l) return nullptr;
  init_parameters(*l);
  l->sampling_rate = head.rate;
  const int defaults[kSyncLfoSettings] = {0, 120, 0, 0, kVnLfoSine, 0, 64};
  std::copy(defaults, defaults + kSyncLfoSettings, l->settings);
  l->sign = 1;
  l->envelope_rate = head.rate;
  l->fade_level = l->fade_target = 1;
  l->phase = l->offset = l->phase_in_force = l->phase_setting.getValue();
  l->delay_length = static_cast<int>(l->env_delay.getValue() * head.rate);
  l->fade_time = l->env_fade.getValue();
  update_all(*l);
  for (Parameter* p : {static_cast<Parameter*>(&l->alt_tempo), static_cast<Parameter*>(&l->env_delay),
                       static_cast<Parameter*>(&l->env_fade), static_cast<Parameter*>(&l->phase_setting),
                       static_cast<Parameter*>(&l->on_off), static_cast<Parameter*>(&l->once)})
    module_add_parameter(l, p, 0);
  // Containers tick every record they hold, so the block-only record has an empty tick.
  l->tick = tick_nothing;
  l->set_parameter = set_parameter_vn_sync_lfo;
  l->get_parameter = get_parameter_vn_sync_lfo;
  l->save_state = save_state_vn_sync_lfo;
  l->load_state = load_state_vn_sync_lfo;
  l->set_sampling_rate = set_sampling_rate_vn_sync_lfo;
  l->reset = reset_vn_sync_lfo;
  module_set_names(l, "vn_sync_lfo", head.name);
  return l;
}

}  // namespace
}  // namespace vn_sync_lfo

ModuleRecord* create_vn_sync_lfo(const char* creation_text) {
  return vn_sync_lfo::create_vn_sync_lfo(creation_text);
}
