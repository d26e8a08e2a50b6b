// The modal cores' shared half: projection of the mode data on its modes, the choice of the modes
// that sound at the chosen points, coefficient recomputation, shared messages and state keys.
#include "modules/modal/modal_core.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <sstream>

#include "dsp/fast_exp2.h"
#include "dsp/modal_mode.h"
#include "dsp/two_pole_retune.h"
#include "modular/module_factory.h"
#include "modular/module_record.h"
#include "modular/parameter.h"
#include "modular/state_text.h"
#include "modules/modal/mode_data.h"
#include "modules/modal/multi_mode.h"
#include "platform/numbers.h"

namespace {

// The gain of a mode divides by 3; the threshold keeps modes above 0.001 of the peak.
constexpr double kThird = 0.3333333333333333;
constexpr float kPitchJitter = 1e-5f;
// Keeps the frequency-dependent damping finite for any damp_freq and frequency spread.
constexpr float kLargestDampingExponent = 64;

// Limits of what a state text may set: the ranges messages reach, widened so that every value
// a creation can give (decays up to 1000) still loads back as saved.
constexpr float kLargestDampingRate = 1e6f;
constexpr float kLargestAmplitude = 16;
constexpr float kLargestSpread = 16;
constexpr float kLargestDampFreq = 64;
// The two values that only travel with the state.
constexpr float kLargestUnused = 1e6f;

struct CoreText {
  int modes = 0;
  uint64_t token = 0;
  int excitation = 0, listening = 0, spare = 0;
};

bool read_core_text(const char* text, CreationHead& head, CoreText& core) {
  std::istringstream in = creation_text_stream(text);
  std::string word;
  if (!(in >> head.rate >> head.blockSize >> core.modes >> core.token >> core.excitation >>
        core.listening >> core.spare >> word))
    return false;
  return creation_rate_supported(head.rate) && creation_name_of(word, head.name);
}

void resize_modes(t_modal_core& core, int n) {
  for (std::vector<float>* a :
       {&core.damping_per_sample, &core.damping_rate, &core.base_frequency, &core.gain,
        &core.numerator, &core.a1, &core.a2, &core.y1, &core.y2})
    a->assign(n, 0.0f);
}

void select_modes(t_modal_core& core, const t_mode_data& data, int requested) {
  const int e = data.dimension;
  const std::vector<double> mass = modal_diagonal(data, data.mass);
  const std::vector<double> stiffness = modal_diagonal(data, data.stiffness);
  const std::vector<double> damping = modal_diagonal(data, data.damping);
  const double* xa = &data.shapes[core.excitation_row * e];
  const double* xb = &data.shapes[core.listening_row * e];
  float peak = 0;
  for (int k = 0; k < e; ++k)
    peak = std::max(peak, std::fabs(static_cast<float>(xa[k] * xb[k])));
  const double threshold = peak * 0.001 * kThird;
  resize_modes(core, requested);
  const float fs = core.sampling_rate;
  int kept = 0;
  for (int k = 0; k < e && kept < requested; ++k) {
    const float w = static_cast<float>(std::sqrt(stiffness[k] / mass[k]) / fs);
    // An ill-conditioned projection can miss the geometry's damping far enough to go negative
    // (a growing mode) or past what a state text takes back: held to the range it loads.
    const float rate = std::clamp(static_cast<float>(2 * damping[k] / mass[k]), 0.0f,
                                  kLargestDampingRate);
    const float g = static_cast<float>(xa[k] * xb[k] * kThird);
    // Mode data from a degenerate geometry: a mode without a finite positive frequency or a
    // finite damping would put NaN into its filter.
    if (!(w > 0) || !std::isfinite(w) || !std::isfinite(rate) || !std::isfinite(g)) continue;
    core.base_frequency[kept] = w;
    core.damping_rate[kept] = rate;
    core.damping_per_sample[kept] = rate / fs;
    core.gain[kept] = g;
    if (std::fabs(g) > threshold) ++kept;
  }
  core.mode_count = core.active_count = kept;
}

bool finite_midi(float m) { return std::isfinite(m); }

}  // namespace

bool modal_core_build(t_modal_core& core, const char* text, std::string& name) {
  CreationHead head;
  CoreText fields;
  if (!text || !read_core_text(text, head, fields)) return false;
  if (fields.modes < 1 || fields.modes > 64) return false;
  const std::unique_ptr<t_mode_data> data = mode_data_take_pending(fields.token);
  if (!data) return false;
  const int e = data->dimension;
  if (fields.excitation < 0 || fields.excitation >= e || fields.listening < 0 ||
      fields.listening >= e)
    return false;
  core.sampling_rate = head.rate;
  core.excitation_row = fields.excitation;
  core.listening_row = fields.listening;
  core.spare = fields.spare;
  select_modes(core, *data, fields.modes);
  name = head.name;
  return true;
}

float modal_core_pitch(const t_modal_core& core, float input) {
  const float p = input * core.modulation;
  return std::isfinite(p) ? p : 0.0f;
}

int modal_core_advance(t_modal_core& core) {
  const int c = core.countdown;
  // Counts on below 0 without wrapping, however long the pitch stays put.
  if (c > -kPitchCountdown) core.countdown = c - 1;
  return c;
}

bool modal_core_input_due(t_modal_core& core, bool wanted) {
  return core.input_credit.take_edge(wanted);
}

bool modal_core_due(t_modal_core& core, float pitch) {
  const int c = modal_core_advance(core);
  const bool moved = c < 0 && std::fabs(pitch - core.last_pitch) > kPitchJitter;
  const bool input = modal_core_input_due(core, moved || core.input_changed);
  return core.recompute || input;
}

void modal_core_recomputed(t_modal_core& core) {
  core.countdown = kPitchCountdown;
  core.input_changed = false;
  ++core.recomputations;
}

// Kept, a silent mode's memory would miss the force's moves and take only those of the frames it
// sounds in: a pitch stepping back and forth across the angle would add up the force's steps of
// one sign (thousands at full scale, low down where a mode has almost no stiffness).
void modal_core_silence_from(t_modal_core& core, int j) {
  core.active_count = j;
  for (int k = j; k < core.mode_count; ++k) core.y1[k] = core.y2[k] = 0;
}

void modal_core_recompute(t_modal_core& core, float pitch, float s, float numerator_scale) {
  core.last_pitch = pitch;
  modal_core_recomputed(core);
  const float e = fast_exp2(pitch);
  // A new pitch never lets the ringing grow; a gate edge or a damping change at the same pitch
  // keeps the memory as it is. The closed loop holds its amplitude on every recomputation.
  const bool moved = e != core.pitch_factor;
  core.pitch_factor = e;
  core.active_count = core.mode_count;
  const float base = core.mode_count > 0 ? core.base_frequency[0] : 1.0f;
  for (int j = 0; j < core.active_count; ++j) {
    const float w = core.base_frequency[j] * e;
    if (w > kHighestDesignAngle) {
      modal_core_silence_from(core, j);
      break;
    }
    const float spread = static_cast<float>(std::sqrt(static_cast<double>(w / base))) - 1;
    const float d = fast_exp2(std::fmin(spread * core.damp_freq, kLargestDampingExponent));
    const ModeFilter f = bilinear_mode(w, s * core.damping_per_sample[j] * d,
                                       e * core.gain[j] * numerator_scale);
    if (core.keep_amplitude)
      hold_two_pole_amplitude(core.y1[j], core.y2[j], core.a1[j], core.a2[j], f.a1, f.a2);
    else if (moved)
      retune_two_pole(core.y1[j], core.y2[j], core.a1[j], core.a2[j], f.a1, f.a2);
    core.numerator[j] = f.b;
    core.a1[j] = f.a1;
    core.a2[j] = f.a2;
  }
}

bool modal_core_message_value(t_parameter_message* message, float& m) {
  m = 0;
  if (!message_number(message, m)) return true;
  if (!finite_midi(m)) return false;
  m = midi_limited(m);
  return true;
}

float modal_spread_of(float m) {
  return static_cast<float>((std::exp(m * 0.02166084939) - 1) * 0.3333333333);
}

int modal_spread_midi(float spread) {
  // Rounded, not truncated: a value read back and sent again must stay where it was.
  return int_toward_zero(std::log(spread * 3.0000000003 + 1) * 46.16624131377149 + 0.5);
}

void modal_core_set_damping(t_modal_core& core, float rate) {
  for (int j = 0; j < core.mode_count; ++j) {
    core.damping_rate[j] = rate;
    core.damping_per_sample[j] = rate / core.sampling_rate;
  }
  core.recompute = true;
}

bool modal_core_set(t_modal_core& core, int id, float m) {
  switch (id) {
    case kMultiModeAmplitudeId: {
      const float a = m * 0.011111111f;
      core.amplitude = a * a;
      return true;
    }
    case kMultiModeDampingId:
      modal_core_set_damping(core, static_cast<float>(1024 * std::exp(-m * 0.07142857142857142)));
      return true;
    case kMultiModeDampFreqId:
      core.damp_freq = m * 0.03125f - 1;
      core.recompute = true;
      return true;
    case kMultiModeModulationId:
      core.modulation = modal_spread_of(m);
      return true;
    default:
      return false;
  }
}

bool modal_core_get(const t_modal_core& core, int id, int& value) {
  switch (id) {
    case kMultiModeAmplitudeId:
      value = int_toward_zero(std::sqrt(static_cast<double>(core.amplitude)) * 90 + 0.5);
      return true;
    case kMultiModeDampingId: {
      const double first = core.mode_count > 0 ? core.damping_rate[0] : 0.0;
      value = int_toward_zero(std::log(first * 0.0009765625) * -14 + 0.5);
      return true;
    }
    case kMultiModeDampFreqId:
      value = int_toward_zero((1 + static_cast<double>(core.damp_freq)) * 32 + 0.5);
      return true;
    case kMultiModeModulationId:
      value = modal_spread_midi(core.modulation);
      return true;
    default:
      return false;
  }
}

void modal_core_rest(t_modal_core& core) {
  std::fill(core.y1.begin(), core.y1.end(), 0.0f);
  std::fill(core.y2.begin(), core.y2.end(), 0.0f);
}

void modal_core_set_sampling_rate(t_modal_core& core, int rate) {
  // A rate the engine cannot run at would leave the modes without a finite frequency.
  if (!creation_rate_supported(rate)) return;
  const float ratio = core.sampling_rate / static_cast<float>(rate);
  for (int j = 0; j < core.mode_count; ++j) {
    core.base_frequency[j] *= ratio;
    core.damping_per_sample[j] *= ratio;
  }
  core.sampling_rate = static_cast<float>(rate);
}

void modal_core_save_line(std::ostream& stream, const char* indentation, const char* key,
                          float value, std::size_t width) {
  state_write_line(stream, indentation, key, number_text(value), width);
  stream.flush();
}

void modal_core_save(const t_modal_core& core, std::ostream& stream, const char* indentation,
                     std::size_t amp_freq_width) {
  constexpr std::size_t kWidth = 14;
  const float first = core.mode_count > 0 ? core.damping_rate[0] : 0.0f;
  modal_core_save_line(stream, indentation, "damping", first, kWidth);
  modal_core_save_line(stream, indentation, "damp_freq", core.damp_freq, kWidth);
  modal_core_save_line(stream, indentation, "amp_freq", core.amp_freq, amp_freq_width);
  modal_core_save_line(stream, indentation, "amplitude", core.amplitude, kWidth);
  modal_core_save_line(stream, indentation, "modulation", core.modulation, kWidth);
  modal_core_save_line(stream, indentation, "freq_dev", core.freq_dev, kWidth);
}

bool modal_state_value(const std::string& text, float low, float high, float& value) {
  float v = 0;
  if (!number_parse_finite(text.c_str(), v)) return false;
  value = std::clamp(v, low, high);
  return true;
}

bool modal_core_load_pair(t_modal_core& core, const std::string& key, const std::string& text) {
  float v = 0;
  if (key == "damping") {
    if (modal_state_value(text, 0, kLargestDampingRate, v)) modal_core_set_damping(core, v);
  } else if (key == "damp_freq") {
    if (modal_state_value(text, -kLargestDampFreq, kLargestDampFreq, v)) {
      core.damp_freq = v;
      core.recompute = true;
    }
  } else if (key == "amp_freq") {
    modal_state_value(text, -kLargestUnused, kLargestUnused, core.amp_freq);
  } else if (key == "amplitude") {
    modal_state_value(text, 0, kLargestAmplitude, core.amplitude);
  } else if (key == "modulation") {
    modal_state_value(text, -kLargestSpread, kLargestSpread, core.modulation);
  } else if (key == "freq_dev") {
    modal_state_value(text, -kLargestUnused, kLargestUnused, core.freq_dev);
  } else {
    return false;
  }
  return true;
}
