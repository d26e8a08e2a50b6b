// The phaser: x = input + feedback x y4 through four all-passes (a + z^-1)/(1 + a z^-1) sharing
// a = (1 - t)/(1 + t), t = 2^(-w s modulation) fs/(8 f), so each stage turns the phase by 90
// degrees where tan(omega/2) = 1/t; the coefficient and the parameter ramps move every tenth frame.
#include "modules/analog/modulation/phaser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>

#include "dsp/fast_exp2.h"
#include "dsp/loop_gain.h"
#include "dsp/ramp.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modular/tempo.h"
#include "modules/analog/analog_support.h"
#include "modules/analog/effect_support.h"
#include "modules/analog/modulation/division_clock.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "parameters/smoothing.h"
#include "parameters/units.h"
#include "platform/numbers.h"

namespace phaser {
namespace {

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using SmoothParameter = SmoothParameter_T<LinearDriver>;

constexpr int kControlPeriod = 10;
constexpr int kRampSteps = 100;
constexpr float kDenormal = 1e-22f;
// The tuning t is held here: beyond it a would round to +-1, where the all-pass stops being one.
constexpr float kLeastTuning = 1e-4f;
constexpr float kMostTuning = 1e5f;
constexpr float kFadeSeconds = 0.1f;

struct t_phaser : ModuleRecord {
  float sampling_rate;
  SmoothRamp tuning;
  float a;
  float x1;
  float y[4];
  int counter;
  IntParameter on_off;
  SmoothParameter modulation;
  SmoothParameter depth;
  IntParameter inverter;
  SmoothParameter feedback;
  ExpParameter frequency;
  IntParameter sync_index;
  ExpParameter speed;
  IntParameter external_lfo;
  TempoSyncRate lfo;
  SmoothRamp fade;
  int fade_length;
  bool on;
  bool fading;
};

t_phaser& phaser_of(ModuleRecord* record) { return *static_cast<t_phaser*>(record); }

float tuning_of(const t_phaser& p) { return p.sampling_rate / (8 * held_value(p.frequency)); }

float coefficient(float t) {
  t = std::clamp(t, kLeastTuning, kMostTuning);
  return (1 - t) / (1 + t);
}

void fade_to(t_phaser& p, float target) {
  if (p.fade.current != target) {
    p.fade.target = target;
    p.fade.remaining = p.fade_length;
    p.fade.step = (target - p.fade.current) / static_cast<float>(p.fade_length);
  } else {
    p.fade.jumpTo(target);
  }
  p.on = target == 1;
  p.fading = true;
}

void on_off_changed(t_phaser& p, int reason) {
  const bool want = p.on_off.getMidiInt() != 0;
  if (reason == kParameterLoaded) {
    p.fade.jumpTo(want ? 1.0f : 0.0f);
    p.on = want;
    p.fading = false;
  } else if (want != p.on) {
    fade_to(p, want ? 1.0f : 0.0f);
  }
}

void frequency_changed(t_phaser& p, int reason) {
  p.tuning.retarget(tuning_of(p));
  module_report_read_back(&p, kPhaserFrequencyReadoutId);
  // Older states saved no LFO choice: their phasers followed the modulation input.
  if (reason == kParameterLoaded && module_get_loaded_version(&p) <= 1 &&
      p.external_lfo.getMidiInt() == 0) {
    p.external_lfo.setValue(1);
    if (p.observer) p.observer->writeFromModule(&p, kPhaserExternalLfoId);
  }
}

void phaser_changed(ModuleRecord* record, int id, int reason) {
  t_phaser& p = phaser_of(record);
  switch (id) {
    case kOnOffParameterId: on_off_changed(p, reason); break;
    case kPhaserSpeedId: division_clock_speed(p.lfo, held_value(p.speed)); break;
    case kPhaserSyncIndexId: division_clock_index(p.lfo, p.sync_index.getMidiInt(), held_value(p.speed)); break;
    case kPhaserFrequencyId: frequency_changed(p, reason); break;
    default: break;
  }
}

float triangle(float phase) {
  return phase < 0.5f ? phase / 0.5f * 2 - 1 : (0.5f - phase) * 2 / 0.5f + 1;
}

// The chain's state between samples: the first stage's last input, then each stage's last output
// (each the next stage's last input).
struct ChainState {
  float x1, y1, y2, y3, y4;
};

// Each all-pass's state under coefficient a: s = its last input - a x its last output.
std::array<float, 4> stage_states(const ChainState& c, float a) {
  return {c.x1 - a * c.y1, c.y1 - a * c.y2, c.y2 - a * c.y3, c.y3 - a * c.y4};
}

// What the four stages hold under coefficient a, each state weighed by 1 / (1 - a^2): a constant
// all-pass keeps it, passing on what it takes in.
double stored_energy(const ChainState& c, float a) {
  double sum = 0;
  for (const float s : stage_states(c, a)) sum += static_cast<double>(s) * s;
  return sum / (1 - static_cast<double>(a) * a);
}

// A new coefficient on the kept state moves the stored energy: a coefficient jumping at audio
// rate, the feedback near its top, pumps it past every bound. A retune that would raise it by
// more than the loop's margin below the bound, (bound / feedback)^8 (1 at the top, 240 at half),
// is made at the energy the stages had instead: each state scaled into the new coefficient, the
// chain's output kept.
void retune_within_loop(ChainState& c, float from, float to, float fb) {
  const double margin = std::pow(kHighestLoopGain / std::max(fb, 1e-3f), 8.0);
  if (!(stored_energy(c, to) > margin * stored_energy(c, from))) return;
  const float scale = static_cast<float>(std::sqrt((1 - static_cast<double>(to) * to) /
                                                   (1 - static_cast<double>(from) * from)));
  const std::array<float, 4> s = stage_states(c, from);
  c.y3 = scale * s[3] + to * c.y4;
  c.y2 = scale * s[2] + to * c.y3;
  c.y1 = scale * s[1] + to * c.y2;
  c.x1 = scale * s[0] + to * c.y1;
}

void control_update(t_phaser& p, float w, float sign, ChainState& c) {
  p.tuning.advance();
  p.modulation.value.advance();
  p.feedback.value.advance();
  p.depth.value.advance();
  const float exponent = -w * sign * p.modulation.heldToRange(p.modulation.value.current);
  const float a = coefficient(fast_exp2(exponent) * p.tuning.current);
  retune_within_loop(c, p.a, a, p.feedback.heldToRange(p.feedback.value.current));
  p.a = a;
}

struct Ports {
  const float* sync;
  const float* restart;
  const float* audio;
  const float* modulation;
};

Ports ports_of(ModuleRecord* record) {
  // Mode 1 has no clock or restart input: they read as silence.
  if (module_get_version(record) == 1)
    return {nullptr, nullptr, module_input_buffer(record, 1), module_input_buffer(record, 2)};
  return {module_input_buffer(record, 1), module_input_buffer(record, 2),
          module_input_buffer(record, 3), module_input_buffer(record, 4)};
}

void run_filter(t_phaser& p, const Ports& in, float* out, int frames) {
  const float sign = p.inverter.getMidiInt() == 1 ? -1.0f : 1.0f;
  const bool external = p.external_lfo.getMidiInt() == 1;
  ChainState c = {p.x1, p.y[0], p.y[1], p.y[2], p.y[3]};
  for (int n = 0; n < frames; ++n) {
    float w = 0;
    if (external) {
      w = in.modulation[n];
    } else {
      p.lfo.tick(in.restart ? in.restart[n] : 0.0f, in.sync ? in.sync[n] : 0.0f);
      w = triangle(p.lfo.phase);
    }
    if (--p.counter <= 0) {
      p.counter = kControlPeriod;
      control_update(p, w, sign, c);
    }
    const float a = p.a;
    const float fb = p.feedback.heldToRange(p.feedback.value.current);
    const float depth = p.depth.heldToRange(p.depth.value.current);
    const float x = in.audio[n] + kDenormal + fb * c.y4;
    const float s1 = a * (x - c.y1) + c.x1;
    const float s2 = a * (s1 - c.y2) + c.y1;
    const float s3 = a * (s2 - c.y3) + c.y2;
    const float s4 = a * (s3 - c.y4) + c.y3;
    c = {x, s1, s2, s3, s4};
    out[n] = (1 - depth) * in.audio[n] + depth * s4;
  }
  p.x1 = c.x1, p.y[0] = c.y1, p.y[1] = c.y2, p.y[2] = c.y3, p.y[3] = c.y4;
}

void process_phaser(ModuleRecord* record, int frames) {
  t_phaser& p = phaser_of(record);
  const Ports in = ports_of(record);
  float* out = module_output_buffer(record, 1);
  if (!p.on && !p.fading) {
    std::copy(in.audio, in.audio + frames, out);
    return;
  }
  run_filter(p, in, out, frames);
  if (!p.fading) return;
  for (int n = 0; n < frames; ++n) {
    out[n] = p.fade.current * out[n] + (1 - p.fade.current) * in.audio[n];
    p.fade.advance();
  }
  if (p.fade.current == p.fade.target) p.fading = false;
}

int get_phaser(ModuleRecord* record, int id, t_parameter_message* message) {
  t_phaser& p = phaser_of(record);
  if (id == kPhaserFrequencyReadoutId) {
    message_fill_midi_int(record, id, int_toward_zero(p.frequency.getValue()), message);
    return 0;
  }
  if (id == kPhaserFrequencyId && p.observer) p.observer->writeFromModule(record, kPhaserFrequencyReadoutId);
  return module_get_parameter_default(record, id, message);
}

void set_phaser_rate(ModuleRecord* record, int rate) {
  t_phaser& p = phaser_of(record);
  if (!creation_rate_supported(rate)) return;
  p.sampling_rate = static_cast<float>(rate);
  p.tuning.retarget(tuning_of(p));
}

struct PhaserSettings {
  float frequency, feedback, modulation, depth;
};

constexpr float kLowestFrequency = 32, kHighestFrequency = 4096;
constexpr float kMostFeedback = kHighestLoopGain;  // every MIDI step of the feedback
constexpr float kMostModulation = 4;

void init_parameters(t_phaser& p, const PhaserSettings& s) {
  using namespace parameter_unit;
  p.on_off.init(kOnOffParameterId, 0, 1, 1, "on_off", OnOff);
  p.modulation.init(kPhaserModulationId, 0, kMostModulation, s.modulation, kRampSteps, "modulation", Number);
  p.depth.init(kPhaserDepthId, 0, 1, s.depth, kRampSteps, "depth", MidiPercent);
  p.inverter.init(kPhaserInverterId, 0, 1, 0, "inverter", Midi);
  p.feedback.init(kPhaserFeedbackId, 0, kMostFeedback, s.feedback, kRampSteps, "feedback", MidiPercent);
  p.frequency.init(kPhaserFrequencyId, kLowestFrequency, kHighestFrequency, s.frequency, "frequency", Hertz);
  p.sync_index.init(kPhaserSyncIndexId, 0, kTempoDivisions - 1, 0, "sync_index", Midi);
  p.speed.init(kPhaserSpeedId, 9, 360, 60, "speed", BpmAsHertz);
  p.external_lfo.init(kPhaserExternalLfoId, 0, 1, 1, "external_lfo", InternalExternal);
  for (Parameter* parameter :
       std::initializer_list<Parameter*>{&p.on_off, &p.modulation, &p.depth, &p.inverter, &p.feedback,
                                         &p.frequency, &p.sync_index, &p.speed, &p.external_lfo})
    module_add_parameter(&p, parameter, 0);
}

ModuleRecord* build_phaser(int mode, const CreationHead& head, const PhaserSettings& s) {
  t_phaser* p = create_module_record<t_phaser>(mode == 1 ? 2 : 4, 1);
  if (!p) return nullptr;
  module_set_names(p, "phaser", head.name);
  p->process = process_phaser;
  p->parameter_changed = phaser_changed;
  p->set_sampling_rate = set_phaser_rate;
  p->get_parameter = get_phaser;
  p->tick = tick_nothing;
  module_set_version(p, mode);
  p->sampling_rate = head.rate;
  p->lfo.init(head.rate);
  p->fade_length = std::max(static_cast<int>(kFadeSeconds * head.rate), 1);
  p->fade = {1, 1, 0, 0, p->fade_length};
  p->on = true;
  p->counter = kControlPeriod;
  init_parameters(*p, s);
  p->tuning = {tuning_of(*p), tuning_of(*p), 0, 0, kRampSteps};
  p->a = coefficient(p->tuning.current);
  return p;
}

ModuleRecord* create_with_fields(const char* text, int mode) {
  CreationHead head;
  float fields[4] = {500, 0, 0, 0};
  if (!parse_creation_fields(text, head, fields, 4)) return nullptr;
  // Held to the parameters' ranges, as the sound and a reload hold them, so the state saved
  // from a new record loads back the same.
  return build_phaser(mode, head,
                      {std::clamp(fields[0], kLowestFrequency, kHighestFrequency),
                       std::clamp(fields[1], 0.0f, kMostFeedback),
                       std::clamp(fields[2], 0.0f, kMostModulation), std::clamp(fields[3], 0.0f, 1.0f)});
}

ModuleRecord* create_sync_phaser(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  return build_phaser(2, head, {1000, 0.5f, 1.0f, 0.25f});
}

}  // namespace
}  // namespace phaser

ModuleRecord* create_phaser(const char* creation_text) {
  return phaser::create_with_fields(creation_text, 1);
}

ModuleRecord* create_phaser_mode2(const char* creation_text) {
  return phaser::create_with_fields(creation_text, 2);
}

ModuleRecord* create_sync_phaser(const char* creation_text) {
  return phaser::create_sync_phaser(creation_text);
}
