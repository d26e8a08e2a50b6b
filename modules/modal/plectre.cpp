// The plectrum: idle, pulling (a one-pole rise toward the target), released while the trigger
// stays high. One exponential per pluck, one multiply-add per sample.
#include "modules/modal/plectre.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/pole_radius.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_ports.h"
#include "modules/modal/exciter_fields.h"
#include "modules/modal/modal_core.h"
#include "platform/numbers.h"

namespace plectre {
namespace {

constexpr double kRelease = 0.8;
// Exponents (nepers) beyond these overflow a float.
constexpr float kLargestExponent = 40;

enum class PluckState { Idle, Pulling, Released };

struct t_plectre : ModuleRecord {
  float sampling_rate = 0;
  t_exciter_fields fields;
  bool strike_request = false;
  PluckState state = PluckState::Idle;
  float pole = 0, rate = 0, target = 0;
  float force = 0;
};

t_plectre* plectre_of(ModuleRecord* record) { return static_cast<t_plectre*>(record); }

// Starts a pluck when its rise and target are usable; a rise of 0, below it or not a number
// would never let the string go.
bool start_pluck(t_plectre* p, int i) {
  const t_exciter_fields& f = p->fields;
  if (!(f.strength > 0)) return false;
  const float in2 = module_input_buffer(p, 2)[i], in3 = module_input_buffer(p, 3)[i];
  const float in4 = module_input_buffer(p, 4)[i];
  const float exponent =
      std::clamp(in2 * f.mod1 - in3 * f.mod2, -kLargestExponent, kLargestExponent);
  // Held below 2, where the pull's pole 1 - c would leave the unit circle (a stiff pick at a low
  // rate, or one spread far by its inputs).
  const float c = std::min(
      static_cast<float>(4.5323615f * f.cutoff * std::exp(exponent) / p->sampling_rate),
      kLargestSmootherStep);
  const float v = (5 * f.mod3 * in4 + 1) * f.strength;
  if (!(c > 0) || !std::isfinite(v) || !std::isfinite(c)) return false;
  p->rate = c;
  p->pole = c - 1;
  p->target = v;
  return true;
}

float pull(t_plectre* p) {
  p->force = p->rate * p->target - p->pole * p->force;
  return p->force;
}

float run_sample(t_plectre* p, int i, float x) {
  switch (p->state) {
    case PluckState::Idle:
      if (x > kGateThreshold && start_pluck(p, i)) {
        p->state = PluckState::Pulling;
        return pull(p);
      }
      p->force = 0;
      return 0;
    case PluckState::Pulling: {
      const float y = pull(p);
      const bool let_go = static_cast<double>(p->force) > kRelease * p->target;
      // Also lets go of a force that left the float range, which no comparison would catch.
      if (let_go || !std::isfinite(y))
        p->state = x > kGateThreshold ? PluckState::Released : PluckState::Idle;
      return std::isfinite(y) ? y : 0.0f;
    }
    case PluckState::Released:
      p->force = 0;
      if (x < kGateThreshold) p->state = PluckState::Idle;
      return 0;
  }
  return 0;
}

void process_plectre(ModuleRecord* record, int frames) {
  t_plectre* p = plectre_of(record);
  const float* trigger = module_input_buffer(record, 1);
  float* out = module_output_buffer(record, 1);
  const bool request = p->strike_request;
  if (request) p->state = PluckState::Idle;
  for (int i = 0; i < frames; ++i) out[i] = run_sample(p, i, request && i == 0 ? 1.0f : trigger[i]);
  if (request && frames > 0) p->strike_request = false;
}

int set_parameter_plectre(ModuleRecord* record, t_parameter_message* message) {
  t_plectre* p = plectre_of(record);
  float v = 0;
  if (!modal_core_message_value(message, v)) return 0;
  t_exciter_fields& f = p->fields;
  switch (message->parameter_id) {
    case kExciterCutoffId:
      f.cutoff = v > 0.1f ? static_cast<float>(0.5 * std::exp((v * 0.07692307692307693 + 4) *
                                                               kLn2FAsDouble))
                          : 1.0f;
      break;
    case kExciterStrengthId: f.strength = v * 0.015625f; break;
    case kExciterTriggerId: p->strike_request = true; break;
    case kExciterMod1Id: f.mod1 = modal_spread_of(v); break;
    case kExciterMod2Id: f.mod2 = modal_spread_of(v); break;
    case kExciterMod3Id: f.mod3 = modal_spread_of(v) * 3; break;
    default: break;
  }
  return 0;
}

int get_parameter_plectre(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_exciter_fields& f = plectre_of(record)->fields;
  int value = 0;
  switch (id) {
    case kExciterCutoffId:
      // Rounded, so that a stiffness read back and sent again stays where it was.
      value = int_toward_zero(13 * (std::log(2.0 * f.cutoff) * 1.442695036924675 - 4) + 0.5);
      break;
    case kExciterStrengthId: value = int_toward_zero(64.0 * f.strength + 0.5); break;
    case kExciterMod1Id: value = modal_spread_midi(f.mod1); break;
    case kExciterMod2Id: value = modal_spread_midi(f.mod2); break;
    case kExciterMod3Id: value = modal_spread_midi(0.33333334f * f.mod3); break;
    default:
      message_fill_midi_int(record, id, 0, message);
      return 1;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return 0;
}

ModuleRecord* create_plectre(const char* creation_text) {
  CreationHead head;
  t_exciter_fields fields;
  if (!exciter_read_creation(creation_text, head, fields)) return nullptr;
  t_plectre* p = create_module_record<t_plectre>(4, 1);
  if (!p) return nullptr;
  p->sampling_rate = head.rate;
  p->fields = fields;
  p->tick = tick_nothing;
  p->process = process_plectre;
  p->set_parameter = set_parameter_plectre;
  p->get_parameter = get_parameter_plectre;
  p->save_state = [](ModuleRecord* r, std::ostream& stream, const char* indentation) {
    exciter_save(plectre_of(r)->fields, stream, indentation);
    return 0;
  };
  p->load_state = [](ModuleRecord* r, std::istream& stream) {
    return exciter_load(r, plectre_of(r)->fields, stream);
  };
  p->set_sampling_rate = [](ModuleRecord* r, int rate) {
    if (creation_rate_supported(rate)) plectre_of(r)->sampling_rate = static_cast<float>(rate);
  };
  module_set_names(p, "plectre", head.name);
  return p;
}

}  // namespace
}  // namespace plectre

ModuleRecord* create_plectre(const char* creation_text) {
  return plectre::create_plectre(creation_text);
}
