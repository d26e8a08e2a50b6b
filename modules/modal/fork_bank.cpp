// The tine-piano bank: built from three single-mode strings, recomputed only at gate edges and
// tracking checks, one two-pole update per resonator and frame.
#include "modules/modal/fork_bank.h"

#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "dsp/two_pole_retune.h"
#include "modules/modal/mode_data.h"

const float kForkRelease[3] = {52.80333f, 38.33797f, 26.83658f};
// The piano's tone bar, its slowest, falls 60 dB (ln 1000 of damping) over the release time at
// the C3 key, so that a released key rings out over the time it is told; the tine and its
// overtone fall 2.04 and 2.85 times as fast.
const float kPianoRelease[3] = {6.907755f, 14.08318f, 19.71644f};

namespace {

constexpr float kTineOvertone = 2.8169f;
constexpr float kOvertoneDamping = 0.48520303f;
constexpr float kMuteDamping = 586.7036f;
constexpr double kNarrowLimit = 2.8274333133294083;
constexpr double kWideLimit = 2.9845129834596005;
// A gain moved by key tracking stays within the amplitude rows' range: at a wild pitch it would
// put infinity into a filter, and 2^32 of tracking times an amplitude of 1000 multiplied on.
constexpr float kLargestGain = kForkLargestAmplitude;
constexpr float kLargestOctaves = 16;
constexpr float kLengths[3] = {0.1911169f, 0.0269266f, 0.13612479f};

struct Mode {
  float base, damping_rate;
};

bool single_mode(float length, float fs, Mode& mode) {
  const std::unique_ptr<t_mode_data> data = build_string_modes(1, length, 100, 0.01f, 10, 0);
  if (!data) return false;
  const double m = modal_diagonal(*data, data->mass)[0];
  const double k = modal_diagonal(*data, data->stiffness)[0];
  const double c = modal_diagonal(*data, data->damping)[0];
  mode.base = static_cast<float>(std::sqrt(k / m) / fs);
  mode.damping_rate = static_cast<float>(2 * c / m);
  return true;
}

float finite_gain(float g) {
  if (std::fabs(g) <= kLargestGain) return g;
  return g > 0 ? kLargestGain : (g < 0 ? -kLargestGain : 0.0f);
}

// retune: the pitch moved since the last design, so the ringing is carried over no louder than it
// was (a pitch that keeps moving would otherwise pump it).
void design(t_fork_resonator& r, float w, float d, float gain, float fs, double limit,
            bool retune) {
  if (static_cast<double>(w) > limit || !(w > 0)) {
    r.active = false;
    return;
  }
  const float a1 = r.a1, a2 = r.a2;
  const float s = static_cast<float>(std::sin(static_cast<double>(w))) / w;
  const float dd = d * s;
  const float q = dd + 1;
  r.b0 = (22050 / fs) * 0.333f * finite_gain(gain) * s / q;
  r.a1 = static_cast<float>(-2 * std::cos(static_cast<double>(w))) / q;
  r.a2 = (1 - dd) / q;
  if (retune) retune_two_pole(r.y1, r.y2, a1, a2, r.a1, r.a2);
  r.active = true;
}

// The released frequency of a resonator: the damping pulls it up.
float released_angle(float w, float d) {
  return static_cast<float>(std::sqrt(static_cast<double>(w) * w + static_cast<double>(d) * d));
}

}  // namespace

bool fork_bank_build(t_fork_bank& bank, float fs) {
  Mode modes[3];
  for (int i = 0; i < 3; ++i)
    if (!single_mode(kLengths[i], fs, modes[i])) return false;
  bank = t_fork_bank{};
  bank.sampling_rate = fs;
  bank.tone_base = modes[0].base;
  bank.tine_base = modes[1].base;
  bank.noise_base = modes[2].base;
  fork_bank_set_damping(bank, kForkTone, modes[0].damping_rate);
  fork_bank_set_damping(bank, kForkTine, modes[1].damping_rate);
  fork_bank_set_damping(bank, kForkNoise, modes[2].damping_rate);
  return true;
}

void fork_bank_set_damping(t_fork_bank& bank, int resonator, float rate) {
  const float per_sample = rate / bank.sampling_rate;
  if (resonator == kForkTone) {
    bank.tone_damping_rate = rate;
    bank.tone_damping = per_sample;
  } else if (resonator == kForkTine) {
    bank.tine_damping_rate = rate;
    bank.tine_damping = per_sample;
  } else {
    bank.noise_damping_rate = rate;
    bank.noise_damping = per_sample;
  }
}

void fork_bank_set_shares(t_fork_bank& bank, double angle) {
  bank.tine_share = static_cast<float>(bank.tine_amplitude * std::cos(angle));
  bank.overtone_share = static_cast<float>(bank.tine_amplitude * std::sin(angle));
}

float fork_pitch(float pitch) {
  if (std::isnan(pitch)) return 0;
  return std::clamp(pitch, -kLargestOctaves, kLargestOctaves);
}

void fork_bank_recompute(t_fork_bank& bank, const t_fork_tuning& t) {
  const float fs = bank.sampling_rate;
  const float f = t.pitch_factor, scale = t.damping_scale;
  const float mute = kMuteDamping / fs;
  const float release = fs * bank.release_time;
  float w[3] = {bank.tone_base * f, bank.tine_base * f, bank.tine_base * kTineOvertone * f};
  const float held[3] = {bank.tone_damping * scale * kLn2F,
                         bank.tine_damping * scale * kLn2F,
                         bank.tine_damping * scale * kOvertoneDamping};
  const float gains[3] = {bank.tone_amplitude, bank.tine_share * t.tine_gain,
                          bank.overtone_share * t.tine_gain};
  const bool moved = f != bank.tuned_factor;
  for (int i = 0; i < 3; ++i) {
    float d = held[i];
    if (!bank.held) {
      d = t.mute ? mute : t.release[i] * scale / release;
      w[i] = released_angle(w[i], d);
    }
    design(bank.resonators[i], w[i], d, gains[i], fs, i == kForkTone ? kNarrowLimit : kWideLimit,
           moved);
  }
  const float noise_gain =
      static_cast<float>(bank.noise_amplitude * std::pow(static_cast<double>(f), bank.noise_key - 1));
  design(bank.resonators[kForkNoise], t.noise_angle, bank.noise_damping * kLn2F, noise_gain,
         fs, kNarrowLimit, t.noise_angle != bank.tuned_noise);
  bank.tuned_factor = f;
  bank.tuned_noise = t.noise_angle;
}

float fork_bank_run(t_fork_bank& bank, float x) {
  const float e = x - bank.x2;
  bank.x2 = bank.x1;
  bank.x1 = x;
  float sum = 0;
  for (t_fork_resonator& r : bank.resonators) {
    if (!r.active) continue;
    const float y = r.b0 * e - r.a1 * r.y1 - r.a2 * r.y2;
    r.y2 = r.y1;
    r.y1 = y;
    sum += y;
  }
  return sum;
}

int fork_bank_count(t_fork_bank& bank) {
  const int c = bank.countdown;
  bank.countdown = c == 0 ? 20 : c - 1;
  return c;
}

void fork_bank_clear(t_fork_bank& bank) {
  for (t_fork_resonator& r : bank.resonators) r.y1 = r.y2 = 0;
  bank.x1 = bank.x2 = 0;
  bank.held = false;
  bank.countdown = 0;
}

void fork_bank_set_sampling_rate(t_fork_bank& bank, float rate) {
  const float ratio = bank.sampling_rate / rate;
  for (float* v : {&bank.tone_base, &bank.tone_damping, &bank.tine_base, &bank.tine_damping,
                   &bank.noise_base, &bank.noise_damping})
    *v *= ratio;
  bank.sampling_rate = rate;
}
