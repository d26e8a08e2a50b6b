// The plain mallet and its variant: a trigger edge starts a short delay, then an impulse passes
// four one-pole low-pass sections whose corner follows the stiffness. Exponentials run only at
// strikes; a free sample is four multiply-adds.
#include "modules/modal/mallet.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/denormal_guard.h"
#include "dsp/fast_exp2.h"
#include "dsp/strike_pulse.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modules/modal/exciter_fields.h"
#include "modules/modal/modal_core.h"
#include "platform/numbers.h"

namespace mallet {
namespace {

// Renders one mallet strike per trigger edge. process_mallet hands each sample to run_sample,
// which watches the trigger, counts down the delay and calls either strike or free_step. Parameter
// messages only store into the fields, which strike reads, so a new stiffness or strength is heard
// from the next strike on. build_mallet wires the callbacks and ends with a reset that derives the
// resting coefficients.
constexpr int kDelayBase = 111;
// A stiffness input far below 0 would stretch the delay past any note.
constexpr int kLongestDelay = kDelayBase << 8;

// Both variants share the audio path; they differ in the law of the modulation depths and in the
// creation text they accept.
enum class MalletVariant { Plain = 0, Sf4 = 1 };

struct t_mallet : ModuleRecord {
  float sampling_rate = 0, log2_rate = 0;
  t_exciter_fields fields;
  StrikePulse pulse;
  // strike_request comes from a message and waits for the next block; armed means the current high
  // trigger has already been used; strike_pending means countdown is running, and countdown has no
  // meaning without it.
  bool strike_request = false, armed = false, strike_pending = false;
  int delay_base = kDelayBase, countdown = kDelayBase;
  MalletVariant variant = MalletVariant::Plain;
};

t_mallet* mallet_of(ModuleRecord* record) { return static_cast<t_mallet*>(record); }

// Before the first strike the slow pair rests at the stiffness itself.
void set_slow_sections(t_mallet* m, float w) {
  // Gain and pole magnitude add up to 1, which keeps a one-pole low-pass at unity gain for 0 Hz: w
  // = 0.25 gives 0.2 and -0.8.
  m->pulse.slow_gain = w / (w + 1);
  m->pulse.slow_pole = -1 / (w + 1);
}

// Modulation is read at the sample of the strike, not at the trigger edge. Inputs 2 and 3 shift
// the corner up and down in octaves, and subtracting log2_rate in the exponent divides by the
// rate: 500 Hz at 48000 Hz gives w of about 0.065.
float strike(t_mallet* m, int i) {
  const t_exciter_fields& f = m->fields;
  const float in2 = module_input_buffer(m, 2)[i], in3 = module_input_buffer(m, 3)[i];
  const float in4 = module_input_buffer(m, 4)[i];
  const float w =
      f.cutoff * kTwoPiF * exciter_power_of_two(in2 * f.mod1 - in3 * f.mod2 - m->log2_rate);
  m->pulse.design(exciter_angle_held(w));
  // The impulse is scaled by the slow gain as well as the strength, so its height follows the
  // corner too. Input 4 adds octaves of level: a product of 1 doubles it.
  const float e = f.strength * m->pulse.slow_gain * exciter_power_of_two(in4 * f.mod3);
  m->strike_pending = false;
  return m->pulse.step(e);
}

// Feeds a tiny offset instead of 0, so the decaying sections do not sink into denormal numbers.
float free_step(t_mallet* m) { return m->pulse.step(kDenormalOffset); }

float run_sample(t_mallet* m, int i, float x) {
  if (m->armed && x < kGateThreshold) m->armed = false;
  // One strike per edge: the trigger has to fall below the threshold before it can fire again. A
  // second edge during the delay restarts the countdown, and the earlier strike is lost.
  if (!m->armed && x > kGateThreshold) {
    const float shortening = fast_exp2(module_input_buffer(m, 2)[i]);
    // Input 2 at 0 gives 111 samples, at 1 it gives 55. The limit is 111 * 256 = 28416 samples,
    // reached 8 octaves down.
    const int n = std::min(int_toward_zero(m->delay_base / static_cast<double>(shortening)),
                           kLongestDelay);
    m->countdown = n - 1;
    m->armed = true;
    // Above about 6.8 octaves the delay truncates to 0 and the strike falls on the edge itself.
    if (n <= 0) return strike(m, i);
    m->strike_pending = true;
    return free_step(m);
  }
  if (!m->strike_pending) return free_step(m);
  // With n = 111 the countdown starts at 110, the next 110 samples run free, and the strike comes
  // 111 samples after the edge.
  const int c = m->countdown--;
  return c > 0 ? free_step(m) : strike(m, i);
}

void process_mallet(ModuleRecord* record, int frames) {
  t_mallet* m = mallet_of(record);
  const float* trigger = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  const bool request = m->strike_request;
  // A request must count as an edge even while the trigger input is held high, so the latch is
  // opened and the first sample is replaced by 1.
  if (request) m->armed = false;
  for (int i = 0; i < frames; ++i) out[i] = run_sample(m, i, request && i == 0 ? 1.0f : trigger[i]);
  // An empty block keeps the request for the next one.
  if (request && frames > 0) m->strike_request = false;
}

void reset_mallet(ModuleRecord* record) {
  t_mallet* m = mallet_of(record);
  m->strike_request = m->armed = m->strike_pending = false;
  m->delay_base = m->countdown = kDelayBase;
  m->log2_rate = std::log2(m->sampling_rate);
  const float w = m->fields.cutoff * kTwoPiF / m->sampling_rate;
  set_slow_sections(m, w);
  // The fast pair's corner lies at seven times the slow pair's: w = 0.1 gives a gain of 0.7 / 1.7,
  // about 0.41.
  m->pulse.fast_gain = 7 * w / (7 * w + 1);
  m->pulse.fast_pole = -1 / (7 * w + 1);
  m->pulse.clear();
}

// The square law reaches 4 at v = 127 and gives about 0.25 at 32. 64 is pinned to exactly 1, where
// the law alone would give about 1.016.
float depth_of(MalletVariant variant, float v) {
  if (variant == MalletVariant::Plain) return modal_spread_of(v);
  return v == 64 ? 1.0f : v * v * 0.00024800049f;
}

int depth_midi(MalletVariant variant, float depth) {
  if (variant == MalletVariant::Plain) return modal_spread_midi(depth);
  // Rounded, so that a depth read back and sent again stays where it was.
  return depth == 1 ? 64 : int_toward_zero(std::sqrt(std::fmax(depth, 0.0f)) * 63.5 + 0.5);
}

int set_parameter_mallet(ModuleRecord* record, t_parameter_message* message) {
  t_mallet* m = mallet_of(record);
  float v = 0;
  if (!modal_core_message_value(message, v)) return 0;
  t_exciter_fields& f = m->fields;
  switch (message->parameter_id) {
    // An exponential scale: 0 gives 10 Hz, 64 about 283 Hz and 127 about 7.6 kHz. The getter
    // inverts it with a logarithm.
    case kExciterCutoffId: f.cutoff = 10 * fast_exp2(v / 128 * 9.643856163274995f); break;
    // The offset of 1/64 keeps value 0 audible; 126 gives a strength of exactly 1.
    case kExciterStrengthId: f.strength = v / 128 + 0.015625f; break;
    case kExciterTriggerId: if (v != 0) m->strike_request = true; break;
    case kExciterMod1Id: f.mod1 = depth_of(m->variant, v); break;
    case kExciterMod2Id: f.mod2 = depth_of(m->variant, v); break;
    case kExciterMod3Id: f.mod3 = depth_of(m->variant, v); break;
    default: break;
  }
  return 0;
}

int get_parameter_mallet(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_mallet* m = mallet_of(record);
  const t_exciter_fields& f = m->fields;
  int value = 0;
  switch (id) {
    case kExciterCutoffId:
      value = int_toward_zero(std::log(0.1 * f.cutoff) * 19.14845696575044 + 0.5);
      break;
    case kExciterStrengthId:
      // floor instead of truncation, because a strength from the creation text may lie below the
      // offset and make this negative; midi_limited then bounds the value.
      value = int_toward_zero(std::floor((f.strength - 0.015625) * 128 + 0.5));
      break;
    case kExciterMod1Id: value = depth_midi(m->variant, f.mod1); break;
    case kExciterMod2Id: value = depth_midi(m->variant, f.mod2); break;
    case kExciterMod3Id: value = depth_midi(m->variant, f.mod3); break;
    default:
      // The trigger and unknown ids have no value to read: they report 0 and return 1.
      message_fill_midi_int(record, id, 0, message);
      return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

// An unsupported rate changes nothing. log2_rate carries the new rate into the next strike, and
// the sections' state is not cleared.
void set_sampling_rate_mallet(ModuleRecord* record, int rate) {
  if (!creation_rate_supported(rate)) return;
  t_mallet* m = mallet_of(record);
  m->sampling_rate = static_cast<float>(rate);
  m->log2_rate = std::log2(m->sampling_rate);
  set_slow_sections(m, m->fields.cutoff * kTwoPiF / m->sampling_rate);
}

ModuleRecord* build_mallet(const char* text, MalletVariant variant) {
  CreationHead head;
  t_exciter_fields fields;
  if (!exciter_read_creation(text, head, fields)) return nullptr;
  t_mallet* m = create_module_record<t_mallet>(4, 1);
  if (!m) return nullptr;
  m->sampling_rate = head.rate;
  m->fields = fields;
  m->tick = tick_nothing;
  m->process = process_mallet;
  m->set_parameter = set_parameter_mallet;
  m->get_parameter = get_parameter_mallet;
  m->save_state = [](ModuleRecord* r, std::ostream& stream, const char* indentation) {
    exciter_save(mallet_of(r)->fields, stream, indentation);
    return 0;
  };
  m->load_state = [](ModuleRecord* r, std::istream& stream) {
    return exciter_load(r, mallet_of(r)->fields, stream);
  };
  m->set_sampling_rate = set_sampling_rate_mallet;
  m->reset = reset_mallet;
  module_set_names(m, "mallet", head.name);
  m->variant = variant;
  // Last, because the reset computes its coefficients from the sampling rate and the fields set
  // above.
  reset_mallet(m);
  return m;
}

ModuleRecord* create_mallet_sf4(const char* creation_text) {
  if (!creation_text) return nullptr;
  std::istringstream in = creation_text_stream(creation_text);
  // The numbers stay words here, so that they are parsed and checked in one place, by
  // build_mallet.
  std::string rate, block, name;
  if (!(in >> rate >> block >> name)) return nullptr;
  // The rate first: with the block size in its place every corner would come out ~43 times high.
  const std::string text = rate + ' ' + block + " 500 1 " + name;
  return build_mallet(text.c_str(), MalletVariant::Sf4);
}

}  // namespace
}  // namespace mallet

ModuleRecord* create_mallet(const char* creation_text) {
  return mallet::build_mallet(creation_text, mallet::MalletVariant::Plain);
}

ModuleRecord* create_mallet_sf4(const char* creation_text) {
  return mallet::create_mallet_sf4(creation_text);
}
