// The tine-piano resonator bank that the fork and the electric piano share: tone bar, tine, the
// tine's overtone at 2.8169 times it and a low "noise" resonance, each a damped two-pole filter
// whose damping follows a held, released or muting gate.
#pragma once

// The four resonators in the order they are summed.
enum ForkResonatorIndex { kForkTone, kForkTine, kForkOvertone, kForkNoise, kForkResonators };

struct t_fork_resonator {
  bool active = true;
  float b0 = 0, a1 = 0, a2 = 0, y1 = 0, y2 = 0;
};

struct t_fork_bank {
  float sampling_rate = 0;
  bool held = false;
  int countdown = 20;
  float release_time = 1;
  float x1 = 0, x2 = 0;
  float tone_amplitude = 1, tone_damping_rate = 40, tone_damping = 0, tone_base = 0;
  float tine_key = 0, tine_amplitude = 1, tine_share = 1, overtone_share = 1;
  float tine_damping_rate = 40, tine_damping = 0, tine_base = 0;
  float noise_key = 0, noise_amplitude = 1, noise_damping_rate = 40, noise_damping = 0,
        noise_base = 0;
  t_fork_resonator resonators[kForkResonators];
  // The pitch factor and the noise angle of the last recomputation.
  float tuned_factor = 0, tuned_noise = 0;
};

// What one recomputation needs beyond the bank: the pitch factor it tunes to, how the damping
// scales with it, the release constants of tone, tine and overtone, the noise angle and the
// gains of the tine pair and of the noise resonator.
struct t_fork_tuning {
  float pitch_factor;    // 2^pitch
  float damping_scale;   // what the damping follows: the pitch factor or its root
  const float* release;  // three constants, divided by fs * release time
  float noise_angle;     // radians per sample
  float tine_gain;       // factor on both tine shares
  bool mute;
};

// Release constants of the fork and of the electric piano.
extern const float kForkRelease[3];
extern const float kPianoRelease[3];

// Builds tone, tine and noise as single-mode strings; false when the mode data is not built.
bool fork_bank_build(t_fork_bank& bank, float sampling_rate);
void fork_bank_set_damping(t_fork_bank& bank, int resonator, float rate);
// Tine and overtone shares of the tine amplitude at this balance angle (radians).
void fork_bank_set_shares(t_fork_bank& bank, double angle);
// The tones' pitch input made usable: NaN reads as 0 and the octaves are held to +-16.
float fork_pitch(float pitch);
void fork_bank_recompute(t_fork_bank& bank, const t_fork_tuning& tuning);
// One frame on the force x: the difference over two frames drives every active resonator.
float fork_bank_run(t_fork_bank& bank, float x);
// Advances the tracking countdown (20 down to 0, then 20 again); answers the value it had.
int fork_bank_count(t_fork_bank& bank);
void fork_bank_clear(t_fork_bank& bank);
// Keeps every frequency in Hz and damping in 1/s at a new rate.
void fork_bank_set_sampling_rate(t_fork_bank& bank, float rate);

// Limits of what a state text or a direct parameter may set: past them a filter runs away.
constexpr float kForkLargestDamping = 100000;
constexpr float kForkShortestRelease = 0.001f;
constexpr float kForkLongestRelease = 1000;
constexpr float kForkLargestAmplitude = 1000;
constexpr float kForkLargestKey = 16;
