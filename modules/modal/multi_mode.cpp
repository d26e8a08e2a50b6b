// The struck modal core: a damper gate, pitch tracking and an optional high-passed copy of the
// force around the shared mode bank. Coefficients change only at gate edges, messages and pitch
// moves, the inputs' changes at most once in kPitchCountdown frames after a short burst (noise at
// the damper would recompute every mode every other frame); a frame costs one two-pole update
// per active mode.
#include "modules/modal/multi_mode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <string>

#include "dsp/biquad.h"
#include "dsp/constants.h"
#include "dsp/control_signal.h"
#include "dsp/cpu_features.h"
#include "dsp/fast_exp2.h"
#include "dsp/ramp.h"
#include "dsp/two_pole_retune.h"
#include "modular/message_queue.h"
#include "modular/module_factory.h"
#include "modular/record_ports.h"
#include "modular/state_text.h"
#include "modules/modal/modal_core.h"
#include "parameters/drivers.h"
#include "parameters/parameter_t.h"
#include "platform/numbers.h"

namespace {

constexpr float kReleasedDamping = 500;
constexpr int kHighpassGlide = 30;
// A force beyond this (or not a number) from a wire is no force: it would ring for ever.
constexpr float kLargestForce = 1e15f;

using HighpassParameter = Parameter_T<SquareDriver, ParameterFloatValue>;

struct t_multi_mode : ModuleRecord {
  t_modal_core core;
  bool held = false;
  float x1 = 0, x2 = 0;
  std::array<SmoothRamp, 6> highpass{};  // b0, b1, b2, a0, a1, a2
  float hp1 = 0, hp2 = 0;
  std::vector<float> tick_numerator;
  std::vector<float> rows;  // kSumFrames rows of mode outputs
  HighpassParameter amp_highpass;
};

t_multi_mode* multi_of(ModuleRecord* record) { return static_cast<t_multi_mode*>(record); }

// The high-pass at the top mode in use, Q 1; above 0.9 pi the design at 0.9 pi.
void retarget_highpass(t_multi_mode* m) {
  const t_modal_core& core = m->core;
  const float top = core.base_frequency[core.active_count - 1];
  BiquadDesign<float> d{0.02447176f, -0.04894352f, 0.02447176f, 1.1545085f, 1.902113f,
                        0.84549147f};
  if (top <= kHighestDesignAngle) {
    const float w = std::fmax(top, 0.0018849556816844624f);
    const float c = std::cos(w), s = std::sin(w);
    d = cookbook_highpass(c, s / 2);
  }
  const float values[6] = {d.b0, d.b1, d.b2, d.a0, d.a1, d.a2};
  for (int i = 0; i < 6; ++i) m->highpass[i].retarget(values[i]);
}

// A force waveform rings the body alike at every rate.
float force_scale(const t_modal_core& core) { return kForceReferenceRate / core.sampling_rate; }

void recompute(t_multi_mode* m, float pitch) {
  modal_core_recompute(m->core, pitch, m->held ? 1.0f : kReleasedDamping, force_scale(m->core));
  if (m->core.active_count > 0) retarget_highpass(m);
}

bool gate_edge(t_multi_mode* m, float damper) {
  const bool held = static_cast<double>(damper) > kGateThreshold;
  if (held == m->held) return false;
  m->held = held;
  return true;
}

float force_of(float x) { return std::fabs(x) <= kLargestForce ? x : 0.0f; }

float run_highpass(t_multi_mode* m, float x) {
  const std::array<SmoothRamp, 6>& h = m->highpass;
  const float hp = (h[2].current * m->x2 + h[1].current * m->x1 + h[0].current * x -
                    h[5].current * m->hp2 - h[4].current * m->hp1) /
                   h[3].current;
  for (SmoothRamp& ramp : m->highpass) ramp.advance();
  m->hp2 = m->hp1;
  m->hp1 = hp;
  return hp;
}

// Frames whose mode outputs wait in the record before they are summed: summing several frames
// side by side keeps each frame's sum in mode order while the chains of additions overlap.
constexpr int kSumFrames = 8;

// Every mode one frame on; the outputs go to row (zeros past the active modes, so that every
// row sums over the same count and adding them changes nothing).
[[gnu::always_inline]] inline void step_modes(t_modal_core& core, float dx,
                                              float* __restrict row) {
  const int active = core.active_count, count = core.mode_count;
  const float* __restrict b = core.numerator.data();
  const float* __restrict a1 = core.a1.data();
  const float* __restrict a2 = core.a2.data();
  float* __restrict y1 = core.y1.data();
  float* __restrict y2 = core.y2.data();
  for (int j = 0; j < active; ++j) {
    const float y = b[j] * dx - a1[j] * y1[j] - a2[j] * y2[j] + 1e-22f;
    y2[j] = y1[j];
    y1[j] = y;
    row[j] = y;
  }
  for (int j = active; j < count; ++j) row[j] = 0;
}

// The sums of `frames` rows, each in mode order, plus the frame's high-pass share.
[[gnu::always_inline]] inline void sum_rows(const t_multi_mode* m, const float* rows,
                                            const float* highpass, int frames, float* out) {
  const int count = m->core.mode_count;
  float sums[kSumFrames] = {};
  for (int j = 0; j < count; ++j)
    for (int f = 0; f < frames; ++f) sums[f] += rows[f * count + j];
  for (int f = 0; f < frames; ++f) out[f] = (sums[f] + highpass[f]) * m->core.amplitude;
}

// The block loop, built for the baseline and, through the target attribute, for AVX2 without
// FMA: the same arithmetic, the modes of a frame eight to a register.
[[gnu::always_inline]] inline void run_multi_mode(ModuleRecord* record, int frames) {
  t_multi_mode* m = multi_of(record);
  t_modal_core& core = m->core;
  const float* damper = module_input_buffer(record, 1);
  const float* force = module_input_buffer(record, 2);
  const float* pitch = module_input_buffer(record, 3);
  float* out = module_output_buffer(record, 1);
  const float h = m->amp_highpass.getValue();
  const bool highpass = m->amp_highpass.getMidiInt() > 0;
  float* rows = m->rows.data();
  float shares[kSumFrames];
  for (int start = 0; start < frames; start += kSumFrames) {
    const int n = std::min(kSumFrames, frames - start);
    for (int f = 0; f < n; ++f) {
      const int i = start + f;
      if (gate_edge(m, damper[i])) core.input_changed = true;
      const float p = modal_core_pitch(core, pitch[i]);
      if (modal_core_due(core, p)) recompute(m, p);
      const float x = force_of(force[i]);
      step_modes(core, x - m->x2, rows + f * core.mode_count);
      shares[f] = highpass ? h * run_highpass(m, x) : 0.0f;
      m->x2 = m->x1;
      m->x1 = x;
      core.recompute = false;
    }
    sum_rows(m, rows, shares, n, out + start);
  }
}

void process_multi_mode_portable(ModuleRecord* record, int frames) {
  run_multi_mode(record, frames);
}
[[gnu::target("avx2")]] void process_multi_mode_avx2(ModuleRecord* record, int frames) {
  run_multi_mode(record, frames);
}

// The pole-radius form, for single-frame use.
void recompute_tick(t_multi_mode* m, float e) {
  t_modal_core& core = m->core;
  // As in the block recomputation: a new pitch never lets the ringing grow.
  const bool moved = e != core.pitch_factor;
  modal_core_recomputed(core);
  core.pitch_factor = e;
  core.active_count = core.mode_count;
  const float s = m->held ? 1.0f : kReleasedDamping;
  for (int j = 0; j < core.active_count; ++j) {
    const float w = core.base_frequency[j] * e;
    if (w > kHighestDesignAngle) {
      modal_core_silence_from(core, j);
      break;
    }
    const float spread = static_cast<float>(std::sqrt(static_cast<double>(w / core.base_frequency[0])));
    const float d = fast_exp2(std::fmin((spread - 1) * core.damp_freq, 64.0f));
    const float r = fast_exp2(-core.damping_per_sample[j] * s * d);
    m->tick_numerator[j] = static_cast<float>(std::sin(w)) * r * core.gain[j] * force_scale(core);
    const float a1 = -2 * static_cast<float>(std::cos(w)) * r, a2 = r * r;
    if (moved) retune_two_pole(core.y1[j], core.y2[j], core.a1[j], core.a2[j], a1, a2);
    core.a1[j] = a1;
    core.a2[j] = a2;
  }
}

void tick_multi_mode(ModuleRecord* record) {
  t_multi_mode* m = multi_of(record);
  t_modal_core& core = m->core;
  if (gate_edge(m, *module_input_buffer(record, 1))) core.input_changed = true;
  const int c = modal_core_advance(core);
  // The pitch is looked at once the countdown ran out; as in the block, its move and a gate's
  // edge wait for credit, and a look that finds nothing moved waits for the countdown again.
  const bool look = c < 0 || core.input_changed || core.recompute;
  const float e =
      look ? fast_exp2(modal_core_pitch(core, *module_input_buffer(record, 3))) : core.pitch_factor;
  const bool wanted = look && (e != core.pitch_factor || core.input_changed);
  if (modal_core_input_due(core, wanted) || core.recompute) recompute_tick(m, e);
  else if (c < 0 && !wanted) core.countdown = kPitchCountdown;
  core.recompute = false;
  const float x = force_of(*module_input_buffer(record, 2));
  float sum = 0;
  for (int j = 0; j < core.active_count; ++j) {
    const float y = m->tick_numerator[j] * x - core.a1[j] * core.y1[j] - core.a2[j] * core.y2[j];
    core.y2[j] = core.y1[j];
    core.y1[j] = y;
    sum += y;
  }
  *module_output_buffer(record, 1) = core.amplitude * sum;
}

int set_parameter_multi_mode(ModuleRecord* record, t_parameter_message* message) {
  t_multi_mode* m = multi_of(record);
  float value = 0;
  if (!modal_core_message_value(message, value)) return 0;
  const int id = message->parameter_id;
  if (modal_core_set(m->core, id, value)) return 0;
  if (id == kMultiModeFreqDevId) m->core.freq_dev = modal_spread_of(value);
  if (id == kMultiModeAmpFreqId) m->core.amp_freq = value * 0.015625f - 1;
  if (id == kMultiModeAmpHighpassId) m->amp_highpass.setMidi(value);
  return 0;
}

int get_parameter_multi_mode(ModuleRecord* record, int id, t_parameter_message* message) {
  const t_multi_mode* m = multi_of(record);
  int value = 0;
  int result = 0;
  if (modal_core_get(m->core, id, value)) {
  } else if (id == kMultiModeFreqDevId) {
    value = modal_spread_midi(m->core.freq_dev);
  } else if (id == kMultiModeAmpFreqId) {
    value = int_toward_zero((1 + static_cast<double>(m->core.amp_freq)) * 64 + 0.5);
  } else if (id == kMultiModeAmpHighpassId) {
    value = m->amp_highpass.getMidiInt();
  } else {
    result = 1;
    value = 0;
  }
  message_fill_midi_int(record, id, midi_limited(value), message);
  return result;
}

int save_state_multi_mode(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  modal_core_save(multi_of(record)->core, stream, indentation, 13);
  return 0;
}

// A text cut before the closing brace keeps what it held and answers -1.
int load_state_multi_mode(ModuleRecord* record, std::istream& stream) {
  t_multi_mode* m = multi_of(record);
  m->core.amp_freq = 0;
  const int result = state_read_pairs(stream, [m](const std::string& key, const std::string& v) {
    modal_core_load_pair(m->core, key, v);
  });
  if (result != 0) return -1;
  for (int id : {kMultiModeDampingId, kMultiModeDampFreqId, kMultiModeAmpFreqId,
                 kMultiModeAmplitudeId, kMultiModeModulationId})
    module_report_read_back(record, id);
  return 0;
}

}  // namespace

unsigned long multi_mode_recomputations(const ModuleRecord* record) {
  return static_cast<const t_multi_mode*>(record)->core.recomputations;
}

ModuleRecord* create_multi_mode(const char* creation_text) {
  t_modal_core core;
  std::string name;
  if (!modal_core_build(core, creation_text, name)) return nullptr;
  t_multi_mode* m = create_module_record<t_multi_mode>(3, 1);
  if (!m) return nullptr;
  m->core = std::move(core);
  m->tick_numerator.assign(m->core.base_frequency.size(), 0.0f);
  m->rows.assign(static_cast<size_t>(kSumFrames) * std::max(m->core.mode_count, 1), 0.0f);
  m->tick = tick_multi_mode;
  static const auto process = cpu_has_avx2() ? process_multi_mode_avx2 : process_multi_mode_portable;
  m->process = process;
  m->set_parameter = set_parameter_multi_mode;
  m->get_parameter = get_parameter_multi_mode;
  m->save_state = save_state_multi_mode;
  m->load_state = load_state_multi_mode;
  m->set_sampling_rate = [](ModuleRecord* r, int rate) {
    modal_core_set_sampling_rate(multi_of(r)->core, rate);
  };
  // A reset leaves the modes and the force and high-pass histories at rest.
  m->reset = [](ModuleRecord* r) {
    t_multi_mode* mm = multi_of(r);
    modal_core_rest(mm->core);
    mm->x1 = mm->x2 = mm->hp1 = mm->hp2 = 0;
  };
  module_set_names(m, "multi_mode", name);
  m->amp_highpass.init(kMultiModeAmpHighpassId, 0, 4, 0, "amp_highpass", 0);
  const float rest[6] = {0, 0, 0, 0.1f, 0, 0};
  for (int i = 0; i < 6; ++i) m->highpass[i] = {rest[i], rest[i], 0, 0, kHighpassGlide};
  if (m->core.mode_count > 0) retarget_highpass(m);
  return m;
}
