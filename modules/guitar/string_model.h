// The plucked-string waveguide the guitar string modules share: two polarisations of travelling
// waves in four delay lines, a fretting finger as a scattering junction with two banks of
// fractional-delay taps, a plectrum and a hammer-on at the plucking point, a palm mute near the
// bridge, and the loop filters. The three variants (the acoustic string, its script-graph form
// and the electric string) differ in the points StringVariant marks; everything else is one code.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/one_pole.h"
#include "dsp/ramp.h"

enum class StringVariant : uint8_t {
  Acoustic,  // one-pole loss, body resonances on both polarisations, bridge force output
  Script,    // three-band loss, fixed body resonances on s1, bilinear plectrum filter
  Electric,  // loss in hertz, dispersion at the finger, the two bridge waves as outputs
};

constexpr int kStringLineLength = 2048;
constexpr int kStringLineMask = kStringLineLength - 1;

enum StringState { kStringSteady = 0, kStringSwitching = 1, kStringDamping = 2 };

// What the record's parameters give the model: effective values where an offset applies.
struct StringSettings {
  float semitone_offset = 0.0f;  // already held to what the lines can play
  float gamma[2] = {}, delta0[2] = {}, inharmonicity[2] = {};
  float mode_coupling = 1.0f;
  float nut_amplitude = 0.9f, nut_frequency = 1.0f;
  float pm_amplitude = 0.97f, pm_frequency = 16.0f, pm_frequency_mod = 0.0f;
  float z_mute = 1.0f, switching_time = 0.01f, muting_time = 0.1f;
  float plectrum_protrusion = 0.001f, plectrum_stiffness = 1.0f, plectrum_speed = 0.4f;
  float plectrum_damping = 0.1f, plectrum_position = 0.23f, plectrum_soft_hard = 5000.0f;
  int plectrum_type = 0;
  float stiffness_mod = 0.0f, damping_mod = 0.0f, speed_mod = 0.0f;
  float ham_amplitude = 2.5f, ham_frequency = 200.0f, ham_amplitude_mod = 4.3f;
  int body_size = 2;
  float body_amplitude[2] = {0.84139514f, 0.7498942f};
  float body_q[2] = {24.2f, 18.1f};
};

// Where a finger junction sits in the four lines of one polarisation.
struct JunctionTaps {
  int to_nut = 0, to_bridge = 0, interp_to_nut = 0, interp_to_bridge = 0;
};

// The last five samples a junction read from each line, newest first. A ring, not a shifted
// array: shifting overlaps each frame's stores and stalls their forwarding to the next frame.
// Each sample is written twice, at head and head + 8, so the five reads from head never wrap.
struct FretInterpolator {
  std::array<float, 5> c{};
  std::array<float, 16> from_nut{};
  std::array<float, 16> from_bridge{};
  int head = 0;

  void clear() {
    from_nut = from_bridge = {};
    head = 0;
  }
  // Makes room for the newest sample of both histories.
  void step() { head = (head - 1) & 7; }
  void push_nut(float x) { from_nut[head] = from_nut[head + 8] = x; }
  void push_bridge(float x) { from_bridge[head] = from_bridge[head + 8] = x; }
  float nut(int k) const { return from_nut[head + k]; }
  float bridge(int k) const { return from_bridge[head + k]; }
};

// Fourth-order section in direct form II (the dispersion all-passes, the finger's treble); `bias`
// keeps its recursion off denormals. The states are separate scalars: an array shifted each
// sample would be copied in overlapping vector moves whose loads wait on the previous sample's
// stores.
struct Section4 {
  float b[5] = {0, 0, 0, 0, 1}, a[5] = {1, 0, 0, 0, 0};
  float w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  // The newest state enters the sums last: the recursion then waits on one product and one sum.
  float run(float x, float bias) {
    const float w0 = (x + bias - a[4] * w4 - a[3] * w3 - a[2] * w2) - a[1] * w1;
    const float y = (b[4] * w4 + b[3] * w3 + b[2] * w2 + b[1] * w1) + b[0] * w0;
    w4 = w3;
    w3 = w2;
    w2 = w1;
    w1 = w0;
    return y;
  }
  void clear() { w1 = w2 = w3 = w4 = 0.0f; }
};

// The finger's treble section, run only while `active` (the identity otherwise).
struct FingerTreble {
  Section4 section;
  bool active = false;
};

// The loop loss: first order (b1 = 0) or third order; a[0] is 1.
struct LoopLoss {
  float b[4] = {}, a[4] = {1, 0, 0, 0};
};

struct BodyPeak {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The two polarisations side by side, lane i for polarisation i, so that one chain of filters
// serves both. The float vectors have two idle lanes (always 0): a full register needs no
// clearing of its upper half.
typedef float StringLanes __attribute__((vector_size(16)));
typedef double StringWideLanes __attribute__((vector_size(16)));

// States of the loop filters between the bridge read and the bridge write: the dispersion
// all-pass (w1 to w4), the two body peaks (w1, w2) and the loss (w1 to w3).
struct LoopStates {
  StringLanes dispersion[4];
  StringWideLanes body1[2], body2[2];
  StringLanes loss[3];
};

struct StringPolarisation {
  float to_nut[kStringLineLength];
  float to_bridge[kStringLineLength];
  // The eight indices up to fret.to_bridge move on by one every sample, four at a time.
  int bridge_write, bridge_read, pluck_to_nut, pluck_to_bridge, nut_read, nut_write;
  JunctionTaps fret;
  int tap_index, palm_write;
  JunctionTaps next_fret;
  FretInterpolator bank[2];  // the two junction banks (A, B)
  Section4 dispersion;       // at the bridge (acoustic, script); it runs on LoopStates
  Section4 bank_dispersion[2];  // at the finger, one per bank (electric string)
  // After each bank's dispersion at rates above 44.1 kHz: the treble that the finger's
  // interpolation takes from the note at 44.1 kHz and less at the rate.
  FingerTreble bank_treble[2];
  float dispersion_delay;
  float loss_delay, loss_delay_fretted, loss_delay_open;
  LoopLoss loss_sets[2];  // fretted, open string
  float reference_poles[2];  // the electric loss sets' poles at 44.1 kHz
  OnePoleState nut, palm;
  float tap_history[5];
  float palm_history[3];
};

// The smoothing pair of a junction transition: each step moves by the fraction a.
struct TransitionPair {
  float b = 0.0f, a = 0.0f;
};

struct HammerFilter {
  float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  float w = 0, w1 = 0, w2 = 0;
};

struct StringModel {
  StringVariant variant = StringVariant::Acoustic;
  StringSettings settings;
  float rate = 44100.0f;
  float f0 = 0.0f;
  float halfperiod = 0.0f;
  float string_impedance = 0.2f;
  StringPolarisation pol[2];
  LoopStates loop;

  float junction_impedance, next_junction_impedance, junction_target, next_junction_target;
  float reflect, transmit, next_reflect, next_transmit;
  TransitionPair transition, switching, muting, attack;
  float pluck_delay;
  int countdown;
  float current_pitch;
  // Where the fret input last came to rest, and for how many frames it has stayed there.
  float fret_rest;
  int fret_rest_frames;
  uint8_t pitch_changed, open_string, muted, mute_change_pending, trig_held, hammer_active;
  uint8_t pitch_tap_active, palm_active, pluck_pending;
  // A waiting pluck has let a pitch change or a press go first (one, so the pluck cannot starve).
  uint8_t served_before_pluck;
  uint8_t loss_dirty, dispersion_dirty, pluck_position_dirty;
  int string_state;
  int current_bank;  // 0: bank A, 1: bank B

  float tap_delay;
  int tap_countdown;
  std::array<float, 5> tap_coefficients;

  int palm_offset, palm_countdown;
  float palm_control;
  std::array<float, 3> palm_coefficients;
  OnePoleCoefficients palm_filter;

  int plectrum_released;
  // Samples the impulse plectrum's pulse has given.
  float impulse_phase;
  float plectrum_displacement, plectrum_c1, plectrum_c2;
  float pluck_stiffness, pluck_speed, pluck_damping, pluck_protrusion;
  OnePoleCoefficients pluck_filter;
  OnePoleState pluck_state;
  HammerFilter hammer;

  SmoothRamp balance_gain_1, balance_gain_2;
  SmoothRamp dry_gain, wet_gain;  // 12 cos^4 and 12 (sin cos)^2 of the dry/wet angle
  float coupling_cos, coupling_sin;
  BodyPeak body1, body2;
  OnePoleCoefficients impulse_lowpass, nut_filter;
  OnePoleState impulse_state;
};

// The lowest and highest open pitches (semitones from 261.625 Hz) whose loop fits the lines
// at the rate, with room for the junction, the taps and the pitch-modulation tap.
float string_lowest_semitone(float rate);
float string_highest_semitone(float rate);

// Clears the lines and every state, places the junction at the open string, designs all filters.
void string_model_initialise(StringModel& m);
// inputs: the record's input buffers (7, or 8 for the electric string); outputs: two buffers.
void string_model_process(StringModel& m, float* const* inputs, float* out1, float* out2,
                          int frames);

// Coefficient designs the set-parameter callbacks call when their values change.
void string_update_loss(StringModel& m);
void string_update_dispersion(StringModel& m);
void string_update_body(StringModel& m);
void string_update_nut(StringModel& m);
void string_update_palm(StringModel& m);
void string_update_hammer(StringModel& m);
void string_update_pluck_filter(StringModel& m);
void string_update_coupling(StringModel& m);
void string_update_transition_pairs(StringModel& m);
// The output gains glide over 500 samples, or jump (creation, reset, state load).
void string_set_balance(StringModel& m, float balance, bool glide);
void string_set_dry_wet(StringModel& m, float angle, bool glide);

// The open-string correction of a one-pole low-pass parameter to its 10 kHz magnitude at 44.1 kHz.
float rate_compensated_pole(float p, float rate);
