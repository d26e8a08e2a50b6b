// The bowed modal core: the shared mode bank driven by a friction force from the bow's velocity
// relative to the body (the bank's own summed output), a closed loop that self-oscillates once
// bow force and velocity are set. The friction is solved within the sample against the bank's
// immediate answer, so the loop has no delay whose phase would change with the rate.
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "modules/modal/bowed_multi_mode.h"

#include "dsp/bow_friction.h"
#include "dsp/float_four.h"
#include "dsp/loop_gain.h"
#include "dsp/modal_mode.h"
#include "modular/empty_callbacks.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/parameter.h"
#include "modular/record_noise.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/modal/modal_core.h"
#include "modules/modal/multi_mode.h"
#include "platform/numbers.h"

// The body's peak over every mode: no sum of their responses passes it at any angle.
float bowed_body_peak(const t_modal_core& core) {
  float peak = 0;
  for (int j = 0; j < core.active_count; ++j)
    peak += mode_peak_gain(core.numerator[j], core.a2[j]);
  return peak;
}

// The noise's share of the friction per unit of relative velocity. A bow force below 0 turns it
// from a loss into a gain that feeds the body's velocity back to it; past the body's own loss
// the ringing would grow without end, so such a gain is held to the loop gain bound.
float bowed_noise_gain(float bow, float nk, float r, float body_peak) {
  const float g = nk * bow * r;
  return g < 0 ? g * loop_gain_scale(-g * body_peak) : g;
}

namespace {

constexpr float kLargestBow = 1000;
constexpr float kLargestBowVelocity = 16;
constexpr float kBowForceStep = 4.6875f;
// The friction curve's stick region, in squared units of relative velocity.
constexpr float kStickWidth = 0.0016f;

t_bowed_multi_mode* bowed_of(ModuleRecord* record) {
  return static_cast<t_bowed_multi_mode*>(record);
}

double held_friction(double f) {
  if (std::fabs(f) <= kLargestBowFriction) return f;
  return f > 0 ? kLargestBowFriction : (f < 0 ? -kLargestBowFriction : 0.0);
}

float admittance_of(const t_modal_core& core) {
  float h = 0;
  for (int j = 0; j < core.active_count; ++j) h += core.numerator[j];
  return h;
}

// How the next frame's history answers this frame's force: the sum of each mode's a1 times its
// numerator.
float history_slope_of(const t_modal_core& core) {
  float slope = 0;
  for (int j = 0; j < core.active_count; ++j) slope += core.a1[j] * core.numerator[j];
  return slope;
}

BankAnswer bank_answer_of(const t_modal_core& core) {
  const float h = admittance_of(core);
  return {h, h > 0 ? 1 / h : 0, history_slope_of(core), bowed_body_peak(core)};
}

// The bank's arrays, padded to whole fours with silent modes (no numerator, no feedback): the
// loops over the modes run four at a time, with no mode left over.
struct BankView {
  const float* numerator;
  const float* a1;
  const float* a2;
  float* y1;
  float* y2;
  int whole, count;  // the modes in whole fours, silent ones included, and the sounding ones
};
constexpr int kLanes = 4;

int whole_fours(int n) { return (n + kLanes - 1) / kLanes * kLanes; }

BankView bank_of(t_modal_core& core) {
  const int n = core.active_count;
  return {core.numerator.data(), core.a1.data(), core.a2.data(), core.y1.data(), core.y2.data(),
          whole_fours(n), n};
}

// The modes past the sounding ones up to whole fours fall silent: a pitch that took the top
// modes out leaves their coefficients behind.
void silence_padding(t_modal_core& core) {
  for (int j = core.active_count; j < whole_fours(core.active_count); ++j)
    core.numerator[j] = core.a1[j] = core.a2[j] = 0;
}

// One pass over the modes a frame. Each mode's velocity waits in y1 without the share of the
// force it was found with (`owed`, which the solve found after the pass), and the pass adds it:
// a second pass once the force is known would read and write every mode again. Then the share of
// the frame's velocity that the mode's memory alone gives, with no force this frame, takes y1's
// place until the next pass. Answers the part of the next frame's history that this frame's
// force does not change: the next history is -h f2 - slope f - carried, with f2 the force that
// frame finds two frames back.
float body_history(const BankView& b, float owed, float f2) {
  FloatFour carried = {0, 0, 0, 0};
  const float back = -f2;
  for (int j = 0; j < b.whole; j += kLanes) {
    const FloatFour numerator = float_four_at(b.numerator + j), a1 = float_four_at(b.a1 + j),
                    a2 = float_four_at(b.a2 + j);
    const FloatFour y1 = numerator * owed + float_four_at(b.y1 + j);
    const FloatFour h = numerator * back - a1 * y1 - a2 * float_four_at(b.y2 + j) + 1e-22f;
    carried += a1 * h + a2 * y1;
    put_float_four(b.y2 + j, y1);
    put_float_four(b.y1 + j, h);
  }
  return (carried[0] + carried[1]) + (carried[2] + carried[3]);
}

// The velocity the bank's memory alone gives this frame, summed afresh from the shares
// body_history left in y1.
float body_history_sum(const BankView& b) {
  float sum = 0;
  for (int j = 0; j < b.count; ++j) sum += b.y1[j];
  return sum;
}

// The force a pass still owes the modes, given them where the bank's coefficients change or its
// block ends: y1 is then each mode's velocity, as everything outside the block routine reads it.
void settle_bank(const BankView& b, float owed) {
  for (int j = 0; j < b.whole; j += kLanes)
    put_float_four(b.y1 + j, float_four_at(b.numerator + j) * owed + float_four_at(b.y1 + j));
}

// The relative velocity the body's history leaves and the guess of the root from the last
// frame's course, each as a part known before the last force plus that force's share (`share`
// the velocity per unit of force): each then waits on the force for one multiply and an add.
struct Against {
  double u, guess;
};

Against against_of(const BowedLoop& s, double rest, double share) {
  return {rest + share * s.force,
          (s.relative_velocity + (rest - s.solved_against) * s.relative_slope) +
              share * s.relative_slope * s.force};
}

// The frame's friction: the curve's, solved against u, the relative velocity the body's history
// leaves, and the noise's share, read from the last frame's body velocity: a loss that changes
// every frame, solved within it, pins the bowed point to a bow that swings fast, and the pinned
// body's lightly damped modes ring up without end.
double solve_friction(BowedLoop& s, const BowCurve& curve, const BankAnswer& bank,
                      const Against& frame, float noise) {
  const double against = frame.u, guess = frame.guess;
  const BowRoot root = bow_root(curve, bank.admittance, against, s.relative_velocity, guess);
  const double slope = bow_root_slope(curve, root);
  // One test for both: a root or a slope that is not finite makes the sum so.
  if (std::isfinite(root.v + slope)) {
    s.relative_velocity = root.v;
    s.solved_against = against;
    s.relative_slope = slope;
  } else {
    s.relative_velocity = s.solved_against = s.relative_slope = 0;
  }
  return held_friction(
      bow_friction_at_root(curve, bank.admittance, bank.inverse_admittance, against, root, noise));
}

void process_bowed(ModuleRecord* record, int frames) {
  t_bowed_multi_mode* m = bowed_of(record);
  t_modal_core& core = m->core;
  const float* velocity = module_input_buffer(record, 1);
  const float* bow = module_input_buffer(record, 2);
  const float* pitch = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  const float fk = 0.08f * m->force;
  const float nk = m->noise * 3.0518509e-05f;
  m->bow_noise.begin(record);
  BowedLoop s = m->loop;
  BankAnswer answer = m->answer;
  // The force whose share the modes' y1 still lacks: none where the block starts.
  float owed = 0;
  // Read again only where a retuning changes how many modes sound.
  BankView bank = bank_of(core);
  for (int i = 0; i < frames; ++i) {
    const float p = modal_core_pitch(core, pitch[i]);
    const bool due = modal_core_due(core, p);
    if (due) {
      settle_bank(bank, owed);
      owed = 0;
      modal_core_recompute(core, p, 1.0f, 1.0f / core.sampling_rate);
      silence_padding(core);
      answer = bank_answer_of(core);
      bank = bank_of(core);
    }
    const float carried = body_history(bank, owed, s.f2);
    const float r = static_cast<float>(m->bow_noise.next());
    const float bow_velocity = m->velocity * velocity[i];
    // Without a noise parameter the noise's share is 0, and the last frame's body velocity stays
    // off the path from one frame's force to the next.
    const float noise =
        nk == 0 ? 0.0f
                : bowed_noise_gain(bow[i], nk, r, answer.body_peak) * (bow_velocity - s.body_velocity);
    const double lead = bow_velocity - static_cast<double>(answer.admittance) * noise;
    // The frame's history from the last frames' forces, which keeps the bank's sum off the path
    // from one frame's force to the next: all but the last force's share known before it,
    // summed afresh where the bank changed.
    const bool fresh = i == 0 || due;
    const double known = fresh ? body_history_sum(bank) : s.next_history;
    const double share = fresh ? 0.0 : answer.history_slope;
    const double now = known - share * s.force;
    const Against frame = against_of(s, lead - known, share);
    s.force = solve_friction(s, {fk * bow[i], kStickWidth}, answer, frame, noise);
    const float f = static_cast<float>(s.force);
    owed = f;
    s.body_velocity = static_cast<float>(answer.admittance * s.force + now);
    s.next_history = -answer.admittance * s.f1 - carried;
    out[i] = core.amplitude * s.body_velocity;
    s.f2 = s.f1;
    s.f1 = f;
    core.recompute = false;
  }
  settle_bank(bank, owed);
  m->loop = s;
  m->answer = answer;
}

int bow_midi(float value) {
  return int_toward_zero(static_cast<float>(0.21333334f * value + 0.5f));
}

int set_parameter_bowed(ModuleRecord* record, t_parameter_message* message) {
  t_bowed_multi_mode* m = bowed_of(record);
  float value = 0;
  if (!modal_core_message_value(message, value)) return 0;
  const int id = message->parameter_id;
  if (modal_core_set(m->core, id, value)) return 0;
  switch (id) {
    case kBowedForceId: m->force = value * kBowForceStep; break;
    case kBowedVelocityId: m->velocity = value * 0.0055555557f; break;
    case kBowedNoiseId: m->noise = value * kBowForceStep; break;
    case kBowedAmpFreqId: m->core.amp_freq = value * 0.015625f - 1; break;
    case kBowedFreqDevId: m->core.freq_dev = modal_spread_of(value); break;
    default: break;
  }
  return 0;
}

int get_parameter_bowed(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_bowed_multi_mode* m = bowed_of(record);
  int value = 0;
  int result = 0;
  if (modal_core_get(m->core, id, value)) {
  } else if (id == kBowedForceId) {
    value = bow_midi(m->force);
  } else if (id == kBowedVelocityId) {
    value = int_toward_zero(static_cast<float>(180 * m->velocity + 0.5f));
  } else if (id == kBowedNoiseId) {
    value = bow_midi(m->noise);
  } else if (id == kBowedAmpFreqId) {
    value = int_toward_zero((1 + static_cast<double>(m->core.amp_freq)) * 64 + 0.5);
  } else if (id == kBowedFreqDevId) {
    value = modal_spread_midi(m->core.freq_dev);
  } else {
    result = 1;
  }
  message_fill_midi_int(record, id, result ? 0 : midi_limited(value), message);
  return result;
}

int save_state_bowed(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  const t_bowed_multi_mode* m = bowed_of(record);
  constexpr std::size_t kWidth = 14;
  modal_core_save(m->core, stream, indentation, kWidth);
  modal_core_save_line(stream, indentation, "force", m->force, kWidth);
  modal_core_save_line(stream, indentation, "velocity", m->velocity, kWidth);
  modal_core_save_line(stream, indentation, "noise", m->noise, kWidth);
  return 0;
}

void load_bowed_pair(t_bowed_multi_mode* m, const std::string& key, const std::string& text) {
  if (modal_core_load_pair(m->core, key, text)) return;
  if (key == "force") modal_state_value(text, 0, kLargestBow, m->force);
  if (key == "velocity") modal_state_value(text, -kLargestBowVelocity, kLargestBowVelocity,
                                           m->velocity);
  if (key == "noise") modal_state_value(text, 0, kLargestBow, m->noise);
}

int load_state_bowed(ModuleRecord* record, std::istream& stream) {
  t_bowed_multi_mode* m = bowed_of(record);
  const int result = state_read_pairs(stream, [m](const std::string& key, const std::string& v) {
    load_bowed_pair(m, key, v);
  });
  if (result != 0) return -1;
  for (int id : {kMultiModeDampingId, kMultiModeDampFreqId, kBowedAmpFreqId,
                 kMultiModeAmplitudeId, kMultiModeModulationId, kBowedForceId, kBowedVelocityId,
                 kBowedNoiseId})
    module_report_read_back(record, id);
  return 0;
}

}  // namespace

ModuleRecord* create_bowed_multi_mode(const char* creation_text) {
  t_modal_core core;
  std::string name;
  if (!modal_core_build(core, creation_text, name)) return nullptr;
  t_bowed_multi_mode* m = create_module_record<t_bowed_multi_mode>(3, 1);
  if (!m) return nullptr;
  m->core = std::move(core);
  const std::size_t padded = whole_fours(m->core.mode_count);
  for (std::vector<float>* a : {&m->core.numerator, &m->core.a1, &m->core.a2, &m->core.y1,
                                &m->core.y2})
    a->resize(padded, 0.0f);
  m->core.keep_amplitude = true;
  // Tuned at the first frame, as a record loaded from its saved text is: a bow set on a record
  // left at rest would otherwise drive untuned modes until its pitch first moved.
  m->core.recompute = true;
  m->tick = tick_nothing;
  m->process = process_bowed;
  m->set_parameter = set_parameter_bowed;
  m->get_parameter = get_parameter_bowed;
  m->save_state = save_state_bowed;
  m->load_state = load_state_bowed;
  m->reset = [](ModuleRecord* r) { bowed_of(r)->bow_noise.restart(); };
  m->set_sampling_rate = [](ModuleRecord* r, int rate) {
    modal_core_set_sampling_rate(bowed_of(r)->core, rate);
  };
  // A reset leaves the modes, the body's velocity and the friction history at rest.
  m->reset = [](ModuleRecord* r) {
    t_bowed_multi_mode* b = bowed_of(r);
    modal_core_rest(b->core);
    b->loop = {};
  };
  module_set_names(m, "bowed_multi_mode", name);
  return m;
}
