// The electric piano voice: a delayed hammer pulse, the felt damper's noise, the tine-piano bank
// and a magnetic pickup with two models cross-faded on a change. Everything costly runs only at
// strikes, gate edges, tracking checks and pickup latches.
#include "modules/modal/electric_piano.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>

#include "dsp/change_credit.h"
#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/damper_noise.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "dsp/smooth_var.h"
#include "dsp/strike_pulse.h"
#include "dsp/waveshapers.h"
#include "modular/module_factory.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modules/modal/fork_bank.h"
#include "modules/modal/midi_follower.h"
#include "parameters/special_parameters.h"
#include "platform/numbers.h"

namespace {

constexpr int kParameters = 26;
constexpr int kDelayBase = 111;
constexpr float kTineTuning = 12081.970703125f;
constexpr float kNoiseTuning = 1.0f / static_cast<float>(kMiddleCHz);
constexpr double kBalanceAngle = 0.7853975;
// Key and velocity tracking exponents are held to this many octaves.
constexpr float kLargestExponent = 32;
// Corner angles per sample a strike may use: the highest is the stiffness rows' top, fs / 2.
constexpr float kLowestAngle = 1e-6f;
constexpr float kHighestAngle = kPiF;

// A tine's swing is stopped by the pole piece and the field it meets is bounded, so the pickup
// bends the swing it hears (the tine's times the input gain) towards kLargestSwing past
// kSwingKnee, 4 times the most the default settings reach (4.2, 5 octaves down), and model 0's
// drive, the tine's offset in pickup distances, towards kFarthestOffset: that field curve is flat
// at about 1 from 3 to 10 distances and would rise with the offset beyond, which no field does.
// The output is then its gain times a bounded change of flux.
constexpr float kSwingKnee = 16, kLargestSwing = 32;
constexpr float kOffsetKnee = 10, kFarthestOffset = 12;
// Model 0 reads its swing in these units.
constexpr float kModel0Unit = 5000;

constexpr Asym2Curve held_towards(float knee, float limit) {
  return {-knee, -limit, 1, knee, limit, 1};
}

constexpr Asym2Curve kSwing = held_towards(kSwingKnee, kLargestSwing);
constexpr Asym2Curve kModel0Swing =
    held_towards(kModel0Unit * kSwingKnee, kModel0Unit * kLargestSwing);
constexpr Asym2Curve kOffset = held_towards(kOffsetKnee, kFarthestOffset);

// Settings and their limits: every value that reaches a filter keeps it stable and finite (a
// release time of 0 would divide by 0, a negative damping make a resonator grow, a distance of
// 0 divide the pickup by 0). The three frequency maxima become fs / 2 at creation.
constexpr float kKey = 8;
constexpr float kGain = 100;
constexpr DirectSpec kSpecs[kParameters] = {
    {"fork_release_time_param", 0.3f, kForkShortestRelease, kForkLongestRelease},
    {"fork_tone_damping_param", 5, 0, kForkLargestDamping},
    {"fork_tone_amp_param", 1, 0, kForkLargestAmplitude},
    {"fork_tine_damping_param", 50, 0, kForkLargestDamping},
    {"fork_tine_amp_mod_param", 0, -kKey, kKey},
    {"fork_tine_amp_param", 1, 0, kForkLargestAmplitude},
    {"fork_tine_balance_param", 0, -1, 1},
    {"fork_noise_pitch_param", 500, 0.001f, 0},
    {"fork_noise_damping_param", 1000, 0, kForkLargestDamping},
    {"fork_noise_damp_freq_param", 0, -kKey, kKey},
    {"fork_noise_amp_param", 1, 0, kForkLargestAmplitude},
    {"pick_up_symmetry_param", 1, -kGain, kGain},
    {"pick_up_distance_param", 1, 0.01f, kGain},
    {"pick_up_amp_in_param", 0.5f, -kGain, kGain},
    {"pick_up_amp_out_param", 0.5f, -kGain, kGain},
    {"pick_up_amp_out_kbd_param", 0, -kKey, kKey},
    {"pick_up_model_param", 0, 0, 127},
    {"mallet_stiffness_key_param", 0, -kKey, kKey},
    {"mallet_stiffness_vel_param", 0, -kKey, kKey},
    {"mallet_force_param", 0.5f, -kGain, kGain},
    {"mallet_force_key_param", 0, -kKey, kKey},
    {"mallet_force_vel_param", 0, -kKey, kKey},
    {"mallet_stiffness_param", 500, 0.001f, 0},
    {"noise_damper_strength_param", 0, 0, kGain},
    {"noise_damper_balance_param", 0, -1, 1},
    {"noise_damper_stiffness_param", 100, 0.001f, 0},
};

struct t_electric_piano : ModuleRecord {
  float fs = 0, log2_rate = 0;
  // Hammer.
  StrikePulse pulse;
  bool gate_latch = false, strike_pending = false;
  int countdown = kDelayBase;
  // Felt damper.
  DamperNoise damper;
  // The damper's draws, its own: a source shared on the thread lets one instance change another.
  RecordNoise felt;
  bool previous_gate = false, previous_damper = false, key_down = false;
  // The gate and the damper as the frames take them, and the credit for their edges.
  bool gate_seen = false, damper_seen = false;
  ChangeCredit edge_credit;
  t_midi_follower follower;
  // Resonators.
  t_fork_bank bank;
  float pitch_used = 0, noise_seen = 0;
  // Pickup.
  float symmetry = 1, symmetry_used = 1, distance = 1, distance_used = 1;
  float previous_k = 0, lowpass = 0, previous_y = 0;
  float b_lp = 0, a_lp = 0;
  float input_gain = 0, input_gain_used = 0, output_gain = 0, output_scale = 0;
  int target_model = 0, model = 0;
  bool update = false, armed = true;
  // The cross-fade of a pickup model change; its ramp's length is the fade's.
  ep::SmoothModelSwitcher fader;
  std::array<DirectParameter, kParameters> parameters;
};

t_electric_piano* piano_of(ModuleRecord* record) { return static_cast<t_electric_piano*>(record); }

float value_of(const t_electric_piano* e, int id) { return e->parameters[id - 1].value; }

float power_of_two(float x) { return fast_exp2(std::clamp(x, -kLargestExponent, kLargestExponent)); }

// A value moved by its key or velocity scaling, held to its own row's range: at 8 octaves per
// unit, a force and an output gain each at 100 would otherwise multiply 2^32 further apiece.
float held_to_row(const t_electric_piano* e, int id, float scaled) {
  const DirectParameter& row = e->parameters[id - 1];
  return std::clamp(scaled, row.minimum, row.maximum);
}

float held_angle(float w) { return w >= kLowestAngle ? std::fmin(w, kHighestAngle) : kLowestAngle; }

void set_shares(t_electric_piano* e) {
  fork_bank_set_shares(e->bank, (1 + value_of(e, kPianoTineBalanceId)) * kBalanceAngle);
}

// A fade always starts from its end: the old model falls from full, the new one rises from 0.
void fade_model(t_electric_piano* e, float from, float to) {
  e->fader.ramp.current = from;
  e->fader.ramp.retarget(to);
}

void switch_model(t_electric_piano* e, float value) {
  const int m = int_toward_zero(value) > 0.5 ? 1 : 0;
  if (m == e->target_model) return;
  e->target_model = m;
  if (m == e->model) e->fader.ramp.jumpTo(1);
  else fade_model(e, 1, 0);
}

void parameter_changed_piano(ModuleRecord* record, int id, int) {
  t_electric_piano* e = piano_of(record);
  t_fork_bank& b = e->bank;
  if (id < 1 || id > kParameters) return;
  const float v = value_of(e, id);
  switch (id) {
    case kPianoReleaseTimeId: b.release_time = v; break;
    case kPianoToneDampingId: fork_bank_set_damping(b, kForkTone, v); break;
    case kPianoTineDampingId: fork_bank_set_damping(b, kForkTine, v); break;
    case kPianoNoiseDampingId: fork_bank_set_damping(b, kForkNoise, v); break;
    case kPianoToneAmpId: b.tone_amplitude = v; break;
    case kPianoNoiseAmpId: b.noise_amplitude = v; break;
    case kPianoTineAmpModId: b.tine_key = v; break;
    case kPianoTineAmpId: b.tine_amplitude = v; set_shares(e); break;
    case kPianoTineBalanceId: set_shares(e); break;
    case kPianoNoiseDampFreqId: b.noise_key = v; break;
    case kPianoSymmetryId: e->symmetry = v; break;
    case kPianoDistanceId: e->distance = v; break;
    case kPianoAmpInId: e->input_gain = 0.5f * v; break;
    case kPianoAmpOutId: e->output_gain = v; break;
    case kPianoPickupModelId:
      e->input_gain = 0.5f * value_of(e, kPianoAmpInId);
      switch_model(e, v);
      break;
    default: break;
  }
}

// The hammer: a rising gate schedules a strike trunc(111 / 2^p) frames later.
float run_hammer(t_electric_piano* e, bool gate, float p, float v) {
  bool strike = false;
  if (!e->gate_latch && gate) {
    e->gate_latch = true;
    const float n = std::trunc(kDelayBase / fast_exp2(p));
    const int frames = n < static_cast<float>(kDelayBase << 8) ? static_cast<int>(n) : kDelayBase << 8;
    e->countdown = frames - 1;
    if (frames <= 0) strike = true;
    else e->strike_pending = true;
  } else {
    if (e->gate_latch) e->gate_latch = gate;
    if (e->strike_pending) strike = e->countdown-- <= 0;
  }
  if (!strike) return e->pulse.step(kDenormalOffset);
  const float w = static_cast<float>(
      value_of(e, kPianoStiffnessId) * kTwoPi *
      power_of_two(p * value_of(e, kPianoStiffnessKeyId) - e->log2_rate +
                   value_of(e, kPianoStiffnessVelId) * v));
  e->pulse.design(held_angle(w));
  const float a = held_to_row(
      e, kPianoForceId,
      power_of_two(value_of(e, kPianoForceVelId) * v + p * value_of(e, kPianoForceKeyId)) *
          value_of(e, kPianoForceId));
  e->strike_pending = false;
  return e->pulse.step(a * e->pulse.slow_gain);
}

float run_damper(t_electric_piano* e, bool gate, bool damper, float p, float v, bool pedal) {
  if (gate) e->key_down = true;
  const bool gate_changed = gate != e->previous_gate;
  if (gate_changed && gate)
    e->damper.design(
        held_angle(value_of(e, kPianoDamperStiffnessId) * power_of_two(p) * kTwoPiF / e->fs));
  const float b = (value_of(e, kPianoDamperBalanceId) + 1) / 2;
  const float s = value_of(e, kPianoDamperStrengthId);
  bool strikes = false;
  float height = 0;
  if ((gate_changed || damper != e->previous_damper) && !damper && !gate && e->key_down &&
      !pedal) {
    strikes = true;
    height = b * s * v;
    e->key_down = false;
  } else if (gate_changed && gate && !e->previous_damper && !pedal) {
    strikes = true;
    height = (1 - b) * s;
  }
  e->previous_gate = gate;
  e->previous_damper = damper;
  return e->damper.step(strikes, height, e->felt.next());
}

void recompute(t_electric_piano* e, float tuned, float noise, float current, bool mute) {
  const float f = fast_exp2(tuned);
  const t_fork_tuning tuning{f, std::sqrt(f), kPianoRelease, e->bank.noise_base * noise * kNoiseTuning,
                             power_of_two(current * e->bank.tine_key), mute};
  fork_bank_recompute(e->bank, tuning);
  e->pitch_used = current;
}

float run_bank(t_electric_piano* e, bool gate, float p, float v, bool pedal, float force) {
  t_fork_bank& b = e->bank;
  const float noise = value_of(e, kPianoNoisePitchId);
  const bool tracking = b.countdown == 0 && (p != e->pitch_used || noise != e->noise_seen);
  fork_bank_count(b);
  if (gate && !b.held) {
    b.held = true;
    recompute(e, p, noise, p, false);
  } else if (!gate && b.held) {
    b.held = false;
    const bool decays = p == e->pitch_used && !pedal && v != 0;
    recompute(e, decays ? p : e->pitch_used, decays ? noise : e->noise_seen, p, !decays);
  } else if (tracking) {
    recompute(e, p, noise, p, false);
  }
  e->noise_seen = noise;
  return fork_bank_run(b, force);
}

void latch_pickup(t_electric_piano* e, float p) {
  e->symmetry_used = e->symmetry;
  e->distance_used = e->distance;
  e->input_gain_used = e->input_gain;
  e->output_scale = held_to_row(
      e, kPianoAmpOutId, e->output_gain * power_of_two(p * value_of(e, kPianoAmpOutKbdId)));
  if (e->model == 0) e->output_scale *= e->fs * 0.00022675737f;
  e->update = false;
}

float run_pickup(t_electric_piano* e, bool gate, float p, float k) {
  if (!gate) e->armed = true;
  if (gate && e->armed) {
    e->armed = false;
    e->update = true;
  }
  if (e->update) latch_pickup(e, p);
  float out;
  float kk, y = 0;
  if (e->model == 0) {
    kk = kModel0Swing(k * kModel0Unit * e->input_gain_used);
    e->lowpass = (kk + e->previous_k) * e->b_lp + e->lowpass * e->a_lp;
    const float u = kOffset((e->symmetry_used + e->lowpass) / e->distance_used);
    y = 7.142857e-5f * kk * u * (0.0119986f * u * u + 0.8208554f) / (0.1894016f * u * u + 1);
    e->fader.ramp.advance();
    out = e->fader.ramp.current * e->output_scale * (y - e->previous_y);
  } else {
    kk = kSwing(k * e->input_gain_used);
    const float u = (e->symmetry_used + kk) / e->distance_used;
    e->fader.ramp.advance();
    out = e->fader.ramp.current * e->fs * 0.00013888889f * e->output_scale * (kk - e->previous_k) *
          (0.032329477f * u * u + 1.0590756f) * u / ((0.31450027f * u * u + 1.8034482f) * u * u + 1);
  }
  if (e->target_model != e->model && e->fader.ramp.current == 0 && e->fader.ramp.target == 0) {
    e->model = e->target_model;
    e->previous_k = e->lowpass = e->previous_y = 0;
    e->update = true;
    fade_model(e, 0, 1);
  } else {
    e->previous_k = kk;
    if (e->model == 0) e->previous_y = y;
  }
  // A pickup far out of its range gives nothing rather than a value past the float range.
  return std::isfinite(out) ? out : 0.0f;
}

void process_piano(ModuleRecord* record, int frames) {
  t_electric_piano* e = piano_of(record);
  const float* gate = module_input_buffer(record, 1);
  const float* pitch = module_input_buffer(record, 2);
  const float* velocity = module_input_buffer(record, 3);
  const float* damper = module_input_buffer(record, 4);
  const float* force = module_input_buffer(record, 5);
  float* out = module_output_buffer(record, 1);
  const bool pedal = midi_follower_damper_on(e->follower);
  e->felt.begin(record);
  for (int i = 0; i < frames; ++i) {
    // An edge of either recomputes the bank or strikes: noise at them did so every other frame.
    const bool gi = gate[i] > kGateThreshold, di = damper[i] > kGateThreshold;
    if (e->edge_credit.take_edge(gi != e->gate_seen || di != e->damper_seen)) {
      e->gate_seen = gi;
      e->damper_seen = di;
    }
    const bool g = e->gate_seen, d = e->damper_seen;
    const float p = fork_pitch(pitch[i]);
    float v = (velocity[i] + 1) * 0.5f;
    if (!std::isfinite(v)) v = 0;
    const float x5 = std::isfinite(force[i]) ? force[i] : 0.0f;
    const float hammer = run_hammer(e, g, p, v);
    const float noise = run_damper(e, g, d, p, v, pedal);
    const float k = run_bank(e, g, p, v, pedal, noise + x5 + hammer);
    out[i] = run_pickup(e, g, p, k);
  }
}

void reset_piano(ModuleRecord* record) {
  t_electric_piano* e = piano_of(record);
  fork_bank_clear(e->bank);
  e->previous_k = e->lowpass = e->previous_y = 0;
  e->armed = true;
  e->fader.ramp.jumpTo(1);
  e->model = e->target_model;
  e->previous_gate = e->previous_damper = e->key_down = false;
  e->damper = DamperNoise{};
  e->felt.restart();
  e->log2_rate = static_cast<float>(std::log(static_cast<double>(e->fs)) * 1.4426950408889634);
  e->pulse = StrikePulse{};
  e->gate_latch = e->strike_pending = false;
  e->countdown = kDelayBase;
}

int special_request_piano(ModuleRecord* record, int code, ...) {
  va_list arguments;
  va_start(arguments, code);
  const int answer = midi_follower_request(piano_of(record)->follower, code, arguments);
  va_end(arguments);
  return answer;
}

}  // namespace

ModuleRecord* create_electric_piano(const char* creation_text) {
  CreationHead head;
  if (!parse_creation_head(creation_text, head)) return nullptr;
  t_fork_bank bank;
  if (!fork_bank_build(bank, head.rate)) return nullptr;
  t_electric_piano* e = create_module_record<t_electric_piano>(5, 1);
  if (!e) return nullptr;
  e->process = process_piano;
  e->reset = reset_piano;
  e->parameter_changed = parameter_changed_piano;
  e->special_request = special_request_piano;
  e->supports_request = [](ModuleRecord* r, int code) {
    return midi_follower_supports(piano_of(r)->follower, code);
  };
  module_set_names(e, "electric_piano", head.name);
  e->fs = head.rate;
  e->bank = bank;
  e->bank.tine_base = kTineTuning / e->fs;
  init_direct_parameters(e->parameters, kSpecs);
  for (int id : {kPianoNoisePitchId, kPianoStiffnessId, kPianoDamperStiffnessId})
    e->parameters[id - 1].maximum = e->fs / 2;
  const float k = 4398.226f / e->fs;
  e->b_lp = (0.95f / e->fs) / (k + 2);
  e->a_lp = (2 - k) / (k + 2);
  e->fader.ramp.length = std::max(1, static_cast<int>(e->fs) / 100);
  e->follower.channel = 0;
  reset_piano(e);
  for (DirectParameter& p : e->parameters) module_add_parameter(e, &p, 0);
  return e;
}
