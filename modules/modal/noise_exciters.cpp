// The noise mallet (a strike through two one-pole stages, roughened every frame by a factor
// between 1 and 2) and the noise damper (filtered noise under the envelope of an attack strike
// and a release strike, both held back while the sustain pedal is down).
#include "modules/modal/noise_exciters.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <initializer_list>
#include <ostream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/damper_noise.h"
#include "dsp/fast_exp2.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/modal/exciter_fields.h"
#include "modules/modal/midi_follower.h"
#include "modules/modal/modal_core.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace {

constexpr float kInv32768 = 1.0f / 32768;

// One-pole stage with gain b and coefficient c (-c is the pole).
struct OnePole {
  // The stage computes y = b * x - c * previous y, so c is stored negative for a decaying stage.
  float b = 0, c = 0;
  // For w above 0 the pole 1 / (w + 1) lies between 0 and 1, so the stage dies away; w = 0.25
  // gives c = -0.8, which keeps 80 percent per frame.
  void set(float gain, float w) {
    b = gain;
    c = -1 / (w + 1);
  }
};

// Gives a one-pole stage unity gain for a constant input: w = 0.25 yields 0.2, and 0.2 / (1 - 0.8)
// = 1.
float resting_gain(float w) { return w / (w + 1); }

// The noise exciters report after a load whether or not the record is saved.
void report_loaded(ModuleRecord* record, std::initializer_list<int> ids) {
  if (!record->observer) return;
  for (int id : ids) record->observer->writeFromModule(record, id);
}

// ---- noise mallet ----

struct t_noise_mallet : ModuleRecord {
  // log2_rate must follow every change of sampling_rate, because strike_angle divides by the rate
  // through it.
  float sampling_rate = 0, log2_rate = 0;
  float strength = 0, mod1 = 0, mod2 = 0;
  // One coefficient pair serves both stages in series, so its gain applies twice to each strike.
  OnePole stage;
  // pending_trigger carries a strike request from a parameter message to the next processed block;
  // striking stays set while the trigger is held, so one rise gives one strike.
  bool pending_trigger = false, striking = false;
  float stiffness = 0;
  float s1 = 0, s2 = 0;
  // A generator of its own, so that two instances never disturb each other.
  RecordNoise noise;
};

t_noise_mallet* noise_mallet_of(ModuleRecord* r) { return static_cast<t_noise_mallet*>(r); }

// The strike's corner angle from the stiffness input.
float strike_angle(const t_noise_mallet* m, float stiffness_input) {
  // Subtracting log2_rate inside the exponent divides by the sampling rate, which saves a separate
  // division; the input moves the corner in octaves, scaled by mod1.
  return exciter_angle_held(m->stiffness * kTwoPiF *
                            exciter_power_of_two(stiffness_input * m->mod1 - m->log2_rate));
}

// Advances both stages by one frame. Coefficients change only when a strike begins, so a new
// stiffness or a moving stiffness input is not heard until the next strike.
float noise_mallet_frame(t_noise_mallet* m, float t, float in2, float impulse_scale, bool tick) {
  OnePole& k = m->stage;
  if (m->striking) {
    // The tiny constant keeps the decaying state from sinking into denormal numbers, which are
    // slow on many processors; it is far below audibility.
    m->s1 = -k.c * m->s1 + 1e-22f;
    // Both comparisons are strict, so a trigger exactly at the threshold neither ends a held
    // strike nor starts a new one.
    if (t < kGateThreshold) m->striking = false;
  } else if (t > kGateThreshold) {
    const float d = strike_angle(m, in2);
    // Block processing uses the larger gain for small angles: d = 0.25 gives 0.4 there against 0.2
    // in the tick, which brings its own factor of 10 in the impulse scale.
    k.set(tick ? d / (d + 1) : std::sqrt(d) / (d + 1), d);
    // The impulse enters for this single frame and is added to what still rings, so a quick second
    // strike builds on the first.
    m->s1 = m->strength * k.b * impulse_scale - k.c * m->s1;
    m->striking = true;
  } else {
    m->s1 = -k.c * m->s1 + 1e-22f;
  }
  // Reads the s1 just computed, so a strike is already heard in the frame that starts it.
  m->s2 = k.b * m->s1 - k.c * m->s2;
  // The noise multiplies the output after the filters and never enters s1 or s2, so the decay
  // itself stays smooth.
  return (static_cast<float>(m->noise.next()) * kInv32768 + 1) * m->s2;
}

void process_noise_mallet(ModuleRecord* record, int frames) {
  t_noise_mallet* m = noise_mallet_of(record);
  const float* trigger = module_input_buffer(record, 1);
  const float* stiffness = module_input_buffer(record, 2);
  const float* strength = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  m->noise.begin(record);
  const bool pending = m->pending_trigger;
  // Clearing the flag lets frame 0 count as a fresh rise even if the trigger input is being held;
  // from frame 1 the real input decides again, and a held one causes no second strike.
  if (pending) m->striking = false;
  for (int i = 0; i < frames; ++i) {
    const float t = pending && i == 0 ? 1.0f : trigger[i];
    out[i] = noise_mallet_frame(m, t, stiffness[i],
                                exciter_power_of_two(strength[i] * m->mod2), false);
  }
  m->pending_trigger = false;
}

void tick_noise_mallet(ModuleRecord* record) {
  t_noise_mallet* m = noise_mallet_of(record);
  const float in3 = *module_input_buffer(record, 3);
  // The strength input acts linearly here, not as a power of two: mod2 = 0.2 with an input of 1
  // gives 20, and no modulation gives 10.
  float scale = 10 * (5 * m->mod2 * in3 + 1);
  m->noise.begin(record);
  // An infinite or NaN scale would lodge in s1 and circulate through the recursion, so such a
  // strike is given no impulse instead.
  if (!std::isfinite(scale)) scale = 0;
  *module_output_buffer(record, 1) = noise_mallet_frame(m, *module_input_buffer(record, 1),
                                                        *module_input_buffer(record, 2), scale, true);
}

// Sets the coefficients for the unmodulated stiffness, in use until the next strike computes its
// own.
void rest_noise_mallet(t_noise_mallet* m) {
  const float w = m->stiffness * kTwoPiF / m->sampling_rate;
  m->stage.set(resting_gain(w), w);
}

// Needs sampling_rate and stiffness to be set already, since it derives log2_rate and the resting
// coefficients from them.
void reset_noise_mallet(ModuleRecord* record) {
  t_noise_mallet* m = noise_mallet_of(record);
  m->log2_rate = std::log2(m->sampling_rate);
  m->pending_trigger = m->striking = false;
  rest_noise_mallet(m);
  m->s1 = m->s2 = 0;
  m->noise.restart();
}

// Computes 2^(m / 19.5 + 4), so 19.5 steps make an octave: 0 gives 16, 39 gives 64 and 127 about
// 1461.
float noise_mallet_stiffness(float m) {
  return static_cast<float>(std::exp((m * 0.6666667f * 0.07692307692307693 + 4) * kLn2FAsDouble));
}

int set_parameter_noise_mallet(ModuleRecord* record, t_parameter_message* message) {
  t_noise_mallet* n = noise_mallet_of(record);
  float m = 0;
  if (!modal_core_message_value(message, m)) return 0;
  switch (message->parameter_id) {
    case kExciterCutoffId: n->stiffness = noise_mallet_stiffness(m); break;
    // A value of 64 means strength 1.
    case kExciterStrengthId: n->strength = m * 0.015625f; break;
    // Only records the request; a zero is ignored and does not cancel a strike already waiting.
    case kExciterTriggerId: if (m != 0) n->pending_trigger = true; break;
    case kExciterMod1Id: n->mod1 = modal_spread_of(m); break;
    case kExciterMod2Id: n->mod2 = modal_spread_of(m); break;
    default: break;
  }
  return 0;
}

// Inverts the scalings of the setter. An id without a readable value, the trigger among them, is
// answered with 0 and a return of 1.
int get_parameter_noise_mallet(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_noise_mallet* n = noise_mallet_of(record);
  int value = 0;
  switch (id) {
    case kExciterCutoffId:
      // Rounded, so that a stiffness read back and sent again stays where it was.
      value = int_toward_zero((std::log(n->stiffness) * 1.442695036924675 - 4) * 13 * 1.5 + 0.5);
      break;
    case kExciterStrengthId: value = int_toward_zero(std::floor(64.0 * n->strength + 0.5)); break;
    case kExciterMod1Id: value = modal_spread_midi(n->mod1); break;
    case kExciterMod2Id: value = modal_spread_midi(n->mod2); break;
    default:
      message_fill_midi_int(record, id, 0, message);
      return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

// Writes the stored values rather than MIDI steps; the key names must match those the loader
// compares.
int save_state_noise_mallet(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_noise_mallet* n = noise_mallet_of(record);
  modal_core_save_line(stream, indentation, "cutoff", n->stiffness, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "strength", n->strength, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "mod1", n->mod1, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "mod2", n->mod2, kExciterKeyWidth);
  return 0;
}

// Unknown keys are ignored, and a key absent from the text leaves its field as it was. A failed
// read returns -1 without reporting to the observer.
int load_state_noise_mallet(ModuleRecord* record, std::istream& stream) {
  t_noise_mallet* n = noise_mallet_of(record);
  const int result = state_read_pairs(stream, [n](const std::string& key, const std::string& v) {
    if (key == "cutoff") modal_state_value(v, kLowestExciterCutoff, kHighestExciterCutoff, n->stiffness);
    if (key == "strength")
      modal_state_value(v, -kLargestExciterStrength, kLargestExciterStrength,
                        n->strength);
    if (key == "mod1")
      modal_state_value(v, -kLargestExciterDepth, kLargestExciterDepth, n->mod1);
    if (key == "mod2")
      modal_state_value(v, -kLargestExciterDepth, kLargestExciterDepth, n->mod2);
  });
  if (result != 0) return -1;
  report_loaded(record, {kExciterCutoffId, kExciterStrengthId, kExciterMod1Id, kExciterMod2Id});
  return 0;
}

// ---- noise damper ----

using BalanceParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// The previous_ flags keep the last frame's input states across blocks, so an edge falling on a
// block boundary is still found. armed notes that a trigger has occurred since the last release
// strike.
struct t_noise_damper : ModuleRecord {
  float sampling_rate = 0;
  float strength = 0;
  DamperNoise sound;
  bool previous_trigger = false, previous_gate = false, armed = false;
  float stiffness = 0;
  t_midi_follower follower;
  BalanceParameter balance;
  RecordNoise noise;  // its own, as the mallet's
};

t_noise_damper* damper_of(ModuleRecord* r) { return static_cast<t_noise_damper*>(r); }

// The stiffness input is a direct exponent here, with no depth parameter as in the mallet.
void damper_strike_coefficients(t_noise_damper* d, float stiffness_input) {
  d->sound.design(exciter_angle_held(exciter_power_of_two(stiffness_input) * d->stiffness *
                                     kTwoPiF / d->sampling_rate));
}

void process_noise_damper(ModuleRecord* record, int frames) {
  t_noise_damper* d = damper_of(record);
  const float* trigger = module_input_buffer(record, 1);
  const float* gate = module_input_buffer(record, 2);
  const float* stiffness = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  // Balance and pedal are read once, so a change takes effect at the next block.
  const float u = d->balance.getValue();
  const bool pedal = midi_follower_damper_on(d->follower);
  d->noise.begin(record);
  for (int i = 0; i < frames; ++i) {
    const bool t = trigger[i] > kGateThreshold,
               m = gate[i] > kGateThreshold;
    // A trigger arms the release even when its attack strike is held back, so a gate pulse without
    // any trigger makes no release noise.
    d->armed = d->armed || t;
    const bool rises = t && !d->previous_trigger;
    // The design follows every rise, including one that does not strike; a later release strike
    // therefore uses the stiffness input sampled at the last rise.
    if (rises) damper_strike_coefficients(d, stiffness[i]);
    // Either input may supply the falling edge, but the release below also needs both to be low:
    // if the trigger drops while the gate is held, the strike waits for the gate to drop.
    const bool falls = (d->previous_trigger && !t) || (d->previous_gate && !m);
    float height = 0;
    bool strikes = false;
    // Testing the previous gate lets trigger and gate rise in the same frame, while a retrigger
    // under a held gate makes no attack noise.
    if (rises && !d->previous_gate && !pedal) {
      strikes = true;
      // The balance splits the strength between the two strikes: strength 0.8 and balance 0.25
      // give 0.6 at the attack and 0.2 at the release.
      height = d->strength * (1 - u);
    } else if (falls && !t && !m && d->armed && !pedal) {
      strikes = true;
      height = d->strength * u;
      // Disarming allows one release per trigger. With the pedal down this is not reached, so the
      // release stays armed for a later falling edge; lifting the pedal alone does not strike.
      d->armed = false;
    }
    // Runs in every frame, struck or not, so that the envelope goes on decaying between strikes.
    out[i] = d->sound.step(strikes, height, d->noise.next());
    d->previous_trigger = t;
    d->previous_gate = m;
  }
}

void rest_damper_envelope(t_noise_damper* d) {
  const float w = d->stiffness * kTwoPiF / d->sampling_rate;
  d->sound.envelope_gain = resting_gain(w);
  d->sound.envelope_pole = -1 / (w + 1);
}

void reset_noise_damper(ModuleRecord* record) {
  t_noise_damper* d = damper_of(record);
  d->previous_trigger = d->previous_gate = d->armed = false;
  d->follower = t_midi_follower{};
  rest_damper_envelope(d);
  // The noise filter's corner lies 22 times above the envelope's: stiffness 100 at 44100 frames
  // per second gives w of about 0.313 and a gain of about 0.239.
  const float w = 22 * d->stiffness * kTwoPiF / d->sampling_rate;
  d->sound.noise_gain = w / (1 + w);
  d->sound.noise_pole = -1 / (1 + w);
  d->sound.clear();
  d->noise.restart();
}

int set_parameter_noise_damper(ModuleRecord* record, t_parameter_message* message) {
  t_noise_damper* d = damper_of(record);
  float m = 0;
  if (!modal_core_message_value(message, m)) return 0;
  switch (message->parameter_id) {
    case kExciterCutoffId:
      // Computes 2^(m / 13 + 4) / 4, so 13 steps make an octave: 0 gives 4, 13 gives 8 and 26
      // gives 16.
      d->stiffness = static_cast<float>(
          std::exp((m * 0.07692307692307693 + 4) * kLn2FAsDouble) * 0.25);
      break;
    // The value is linear in decibels, from -30 dB at 0 in steps of 0.28125 dB: 64 gives -12 dB, a
    // strength of about 0.25.
    case kExciterStrengthId: d->strength = static_cast<float>(std::pow(10.0, (0.28125f * m - 30) * 0.05)); break;
    case kNoiseDamperBalanceId: d->balance.setMidiInt(int_toward_zero(m)); break;
    default: break;
  }
  return 0;
}

int get_parameter_noise_damper(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_noise_damper* d = damper_of(record);
  int value = 0;
  switch (id) {
    case kExciterCutoffId:
      // The factor 4 undoes the quarter in the setter, and 1.4427 is 1 / ln 2, which turns the
      // natural logarithm into octaves.
      value = int_toward_zero((std::log(4.0 * d->stiffness) * 1.442695036924675 - 4) * 13 + 0.5);
      break;
    case kExciterStrengthId:
      // 3.5555556 is 1 / 0.28125, so -12 dB reads back as 18 * 3.5555556 = 64.
      value = int_toward_zero((std::log10(static_cast<double>(d->strength)) * 20 + 30) * 3.5555556 + 0.5);
      break;
    case kNoiseDamperBalanceId: value = d->balance.getMidiInt(); break;
    default:
      message_fill_midi_int(record, id, 0, message);
      return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

int save_state_noise_damper(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_noise_damper* d = damper_of(record);
  modal_core_save_line(stream, indentation, "cutoff", d->stiffness, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "strength", d->strength, kExciterKeyWidth);
  modal_core_save_line(stream, indentation, "balance", d->balance.getValue(),
                       kExciterKeyWidth);
  return 0;
}

int load_state_noise_damper(ModuleRecord* record, std::istream& stream) {
  t_noise_damper* d = damper_of(record);
  const int result = state_read_pairs(stream, [d](const std::string& key, const std::string& v) {
    if (key == "cutoff") modal_state_value(v, kLowestExciterCutoff, kHighestExciterCutoff, d->stiffness);
    if (key == "strength")
      modal_state_value(v, -kLargestExciterStrength, kLargestExciterStrength,
                        d->strength);
    if (key == "balance") d->balance.setStateText(v);
  });
  if (result != 0) return -1;
  report_loaded(record, {kExciterCutoffId, kNoiseDamperBalanceId, kExciterStrengthId});
  return 0;
}

// The answer is held in a variable so that va_end runs before the return, as every va_start
// requires.
int special_request_noise_damper(ModuleRecord* record, int code, ...) {
  va_list arguments;
  va_start(arguments, code);
  const int answer = midi_follower_request(damper_of(record)->follower, code, arguments);
  va_end(arguments);
  return answer;
}

}  // namespace

// Returns null when the text cannot be read or the record cannot be created. Cutoff and strength
// come from the text, while both modulation depths start at 0.
ModuleRecord* create_noise_mallet(const char* creation_text) {
  CreationHead head;
  t_exciter_fields fields;
  if (!exciter_read_creation(creation_text, head, fields)) return nullptr;
  t_noise_mallet* m = create_module_record<t_noise_mallet>(3, 1);
  if (!m) return nullptr;
  m->sampling_rate = head.rate;
  m->stiffness = fields.cutoff;
  m->strength = fields.strength;
  m->tick = tick_noise_mallet;
  m->process = process_noise_mallet;
  m->set_parameter = set_parameter_noise_mallet;
  m->get_parameter = get_parameter_noise_mallet;
  m->save_state = save_state_noise_mallet;
  m->load_state = load_state_noise_mallet;
  // An unsupported rate is ignored and the old one stays. Otherwise the logarithm and the resting
  // coefficients are renewed, while s1 and s2 are kept.
  m->set_sampling_rate = [](ModuleRecord* r, int rate) {
    if (!creation_rate_supported(rate)) return;
    t_noise_mallet* n = noise_mallet_of(r);
    n->sampling_rate = static_cast<float>(rate);
    n->log2_rate = std::log2(n->sampling_rate);
    rest_noise_mallet(n);
  };
  m->reset = reset_noise_mallet;
  module_set_names(m, "noise_mallet", head.name);
  // Must come after the rate and stiffness are filled in; it gives log2_rate and the stage
  // coefficients their first usable values.
  reset_noise_mallet(m);
  return m;
}

ModuleRecord* create_noise_damper(const char* creation_text) {
  CreationHead head;
  t_exciter_fields fields;
  if (!exciter_read_creation(creation_text, head, fields)) return nullptr;
  t_noise_damper* d = create_module_record<t_noise_damper>(4, 1);
  if (!d) return nullptr;
  d->sampling_rate = head.rate;
  d->stiffness = fields.cutoff;
  d->strength = fields.strength;
  // The damper produces sound only through block processing; its single-frame entry is a
  // placeholder.
  d->tick = tick_nothing;
  d->process = process_noise_damper;
  d->set_parameter = set_parameter_noise_damper;
  d->get_parameter = get_parameter_noise_damper;
  d->save_state = save_state_noise_damper;
  d->load_state = load_state_noise_damper;
  d->set_sampling_rate = [](ModuleRecord* r, int rate) {
    if (!creation_rate_supported(rate)) return;
    damper_of(r)->sampling_rate = static_cast<float>(rate);
    rest_damper_envelope(damper_of(r));
  };
  d->reset = reset_noise_damper;
  // Requests reach the follower through this entry, and process_noise_damper later asks the same
  // follower for the pedal state.
  d->special_request = special_request_noise_damper;
  d->supports_request = [](ModuleRecord* r, int code) {
    return midi_follower_supports(damper_of(r)->follower, code);
  };
  module_set_names(d, "noise_damper", head.name);
  d->balance.init(kNoiseDamperBalanceId, 0, 1, 0, "balance", 0);
  reset_noise_damper(d);
  return d;
}
