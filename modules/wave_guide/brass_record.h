// The brass record shared by the brass sources: its parameters (in state-text order), per-note
// tables, filter designs and the simulation, dynamics and tuning state.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "dsp/constants.h"
#include "dsp/delay_line.h"
#include "modular/module_record.h"
#include "modular/record_noise.h"
#include "modules/wave_guide/brass.h"
#include "parameters/parameter_t.h"
#include "parameters/special_parameters.h"

namespace brass {

constexpr int kNotes = 128;
constexpr int kLine = 8192;
constexpr int kLineMask = kLine - 1;
// Bore and register delays leave room for the five taps behind them.
constexpr int kLongestDelay = 8186;
constexpr double kReferencePitch = 440.0;
// The rate the brass's figures are for: at another rate the output stage and the breath noise
// keep the level they have here.
constexpr double kDesignRate = 44100;
constexpr double kDegrees = 0.017453292519943278;  // radians per degree
// The resonance tuning's frequency grid ends here; its lip table holds one entry more.
constexpr int kScanEnd = 4095;
constexpr int kLipTerms = kScanEnd + 2;
// The breath noise's level and filter follow gamma, the lip frequency, reed_H, reed_mu,
// noise_gain, noise_color, the rate and the noise switch.
constexpr int kNoiseInputs = 8;
// The flow offset (U_a with the bend input added) feeds the pressure back through an integrator
// whose gain at the note's frequency f is about 1000 / (4 pi f): the lip and bore play stably
// while the offset's gain there stays within this bound. Twice it, a low note oscillates by
// itself at full scale, breath or none, or leaves its register. Below the lowest offset here the
// notes from MIDI 72 up drop a register, and below about -0.75 they oscillate by themselves.
constexpr double kLargestOffsetGain = 0.15;
constexpr double kLowestFlowOffset = -0.4;
// One correction of the flow offset moves it at most this share of its bound.
constexpr double kLargestFlowStep = 0.1;
// A lip plays its note's mode only while it sounds at least this far above the note: the lip
// every note starts with (649.2283 Hz) over MIDI 72 (523.25 Hz), the highest note it plays in
// tune. Lower lips, the note's own frequency among them, let the bore sound another mode.
constexpr double kLipLead = 1.2407;
// The notes the voice plays, in tune with its pitch correction at 44.1, 48 and 96 kHz. Below, it
// fails to speak at some rates; above, its lips and a bore of a few samples sound a stray tone
// near half the rate, and a flow offset within the bound the note's frequency sets plays by
// itself at full scale. A note outside is not started.
constexpr int kLowestNote = 36, kHighestNote = 84;
// Measured ratios this close to 1 are in tune; two readings of the pitch closer than this share
// of the note's frequency cannot be told apart.
constexpr double kInTuneBand = 0.0005;
// A corrected note takes the bend after this many readings in a row within that band.
constexpr int kInTuneReadingsBeforeBend = 3;

// Entries of the parameter list, in the order of the state text.
// clang-format off
enum Param : int {
  reset_instrument, tuning_reset, tune_instrument, dump_instrument, impedance, corresp_table,
  tube_radius, tube_theta_degree, tube_extremity, radiation_losses, tube_radius_rad, piston,
  pitchbase, pitchtrack_wait, tuning_param_first_step, transient_nb_periods, burger_coef,
  overblow_note, tube_losses_gain, embouchure_radius, embouchure_length, embouchure_conicity,
  loss_embouchure, breath_sensitivity, cup_radius, embouchure_gain, loss_embouchure_rad,
  localized_variables, reed_frequency, reed_freq, frequency_shift, freq_shift,
  reed_quality_factor, reed_Q, reed_gain, reed_opening, reed_viscosity, U_a, reed_baU,
  zeta_tuning, reed_flow_inertia, reed_phase_lag, reed_deph, mode, choc, tuning_done_led, breath,
  breath_tune, tuning_variable, mod_wheel, coarse, full_range, strong_reed, z_cor,
  intepolation_time, legato_intepolation_time, attack1_time, attack_mod, attack2_time,
  sustain_time, release_time, release_time_auto, sustain_time_auto, hole_closing_time,
  reed_slide_time, noise_gain, vibrato_gain_gamma, vibrato_gain_zeta, noise_color, reed_H,
  reed_height, reed_W, reed_width, reed_mu, vel_ref, gamma_ref, reed_mass, vel_ref_tuning,
  tuning_done, gamma_ref_tuning, baU_pitch, Psi, zeta, gamma_coef, gamma_selector, gamma_min,
  gamma_min_selector, gamma_max, gamma_max_selector, gamma_meter, note_corresp_table,
  note_selector, pitch_tracking, pitch_tracking_bp_Q, pitch_tracking_bp_width, pitch_detected,
  correct_pitch, length_correction_minus, length_correction_plus, length_correction, tube_D,
  reg_D, transient_filter, tr_filter_Q, tuning_switch, ap, register_hole, kParamCount
};
// clang-format on

enum class Kind { Float, Int, FloatTable, IntTable, LevelTable };

struct ParamRow {
  Param param;
  int id;
  const char* name;
  Kind kind;
  float min, max, value;
  int unit;
  int flags;
};
extern const ParamRow kParamRows[kParamCount];
const ParamRow* row_of_id(int id);

// One note's row of a note x dynamic table.
struct t_note_vel_control {
  double level[kNotes];
};

// Per-note designs the block reads through one pointer.
// The longest sample count a note's band-pass memory or its age is counted to.
constexpr int kLongestCount = 1 << 30;

struct NoteFilters {
  double imp_b[6], imp_a[6], imp_bd[6], imp_ad[6];
  double pitch_den[5], pitch_num[5];
  double transient_den[3], transient_num[3];
  int pitch_memory;  // samples the band-pass takes to forget a start (8 of its time constants)
  // The bore's and the register's delays as designed past their whole samples (-0.5 to 0.5),
  // read between two samples: a whole number of samples left a note's bore up to half a sample
  // off, its level up to 5 dB off from one rate to another.
  double bore_fraction = 0, register_fraction = 0;
};

// The lip's delays are whole samples and a fraction past them (read between two samples): at
// a whole number of samples the lip's resonance and phase lag lay up to half a sample off their
// note's, which made a note's level depend on the rate by up to 3 dB.
struct LipFilter {
  int delay;
  int phase_delay;
  double c[12];
  double delay_fraction = 0, phase_fraction = 0;
  // The breath noise's way into the lip above the design rate: the taps on the lip's last two
  // values (c[0], c[1]) as designed at the design rate and at this one; both zero where the
  // design rate's would not be stable.
  double breath_design[2] = {0, 0}, breath_rate[2] = {0, 0};
};

// The lip delay with its fraction, as a delay ramp aims at it.
inline double lip_length(const LipFilter& lip) { return lip.delay + lip.delay_fraction; }

// A per-note table whose values the state text keeps: one word of comma-separated values, a run
// of equal values written "value*count". Older texts wrote a placeholder (or nothing): such a word
// leaves the table as it is, and `restored` false.
template <class T>
class StoredTable : public ArrayParameter<T> {
public:
  bool restored = false;

  std::string getStateText() const override;
  void setStateText(const std::string& text) override;
  Parameter* clone() const override { return new StoredTable(*this); }
  Parameter* cloneAs(int newId, const char* newName) const override {
    return copy_parameter_as(*this, newId, newName);
  }
};

// A value that moves by equal steps to its target.
struct Glide {
  double current, target, step;
};

// The second value ramp: it moves `value` towards an entry of `table`.
struct TableRamp {
  const float* table;
  double* value;
  double target, step;
};

enum EnvelopeState { kAttack1 = 87, kAttack2 = 88, kSustain = 89, kRelease = 90 };
enum BreathState { kBreathControl = 97, kGateControl = 98 };
enum WheelState { kWheelNormal = 99, kWheelTaken = 100 };
enum TakeoverState {
  kWheelBelow = 101,
  kWheelAbove = 102,
  kWheelFollowing = 103,
  kWheelReleased = 104
};
enum RampMode { kRampMovesZeta = 108, kRampMovesUa = 109 };
enum TuningStep { kTuningIdle = 110 };
enum PitchVerdict { kInTune = 123, kNoVerdict = 124, kFarAbove = 125, kFarBelow = 126 };

struct Brass {
  float creation_rate = 44100;
  std::vector<double> pressure_line, flow_line, lip_line, fundamental_line;
  int write_index = 0;
  // A clear swaps in lines kept at zero and leaves the ones it took out here, where the blocks
  // after it zero the slots written into them a share at a time (`stale_from` up to `stale_to`,
  // unwrapped): a clear then costs a block's share, not four lines.
  std::vector<double> spare_lines[4];
  ClearMark lines_written{0, kLine};
  int stale_from = 0, stale_to = 0;
  long long zeroed_slots = 0;  // every slot the clears have zeroed: their work, counted
  double fs = 44100, inv_fs = 0, fs_half = 0, fs_low = 0;

  // Parameters: the object of each entry is in the array of its kind, at the entry's index.
  std::array<Parameter_T<LinearDriver, ParameterFloatValue>, kParamCount> float_params;
  std::array<Parameter_T<LinearDriver, ParameterIntValue>, kParamCount> int_params;
  StoredTable<float> float_tables[kParamCount];
  StoredTable<int> int_tables[kParamCount];
  StoredTable<t_note_vel_control> level_tables[kParamCount];

  std::vector<int> bore_delay, register_delay, tube_delay, reg_delay;
  std::vector<double> tube_length;
  std::vector<NoteFilters> filters;
  std::vector<double> rad_a, rad_b;
  int mouth_delay[4] = {};  // fixed 0, throat, cup, mouthpiece
  double mouth[12] = {};
  double radiated_previous = 0, output_previous = 0;
  double tube_theta = 0, embouchure_phi = 0;

  int current_note = 60, last_midi = 60, previous_note = 60, previous_midi = 60;

  LipFilter lip{}, lip_previous{};
  double lip_w = 0;
  double mode_sign = -1, choc_sign = -1, coarse_flag = 0;
  double apex = 1e10;
  Glide lip_delay_ramp{};
  double hole_fade = 1, phase_fade = 1, slide_fade = 1;
  double hole_step = 1, phase_step = 1, slide_step = 1;
  double e_new = 1, e_old = 1;
  Glide psi_area{}, psi_mass{};

  // Dynamics.
  double gamma = 0, gamma_level = 0, gamma_filtered = 0, gamma_target = 0, gamma_step = 0;
  double zeta_value = 0.211352, ua_value = 0;
  double zeta_target = 0, zeta_step = 0;
  TableRamp value_ramp{};
  int envelope_state = kRelease, sustain_counter = 0, retrigger = 0;
  double next_target = 0;
  int dynamic_index = 64, release_length = 1;
  double gate_previous = 0;
  int note_active = 0, silence_counter = 0;
  // The bend the lips play. A corrected note finds its pitch unbent, then glides to the bend
  // asked, so that a wheel thrown before the key bends the note as it bends a sounding one (the
  // correction rests while the note is bent); the in-tune readings it still waits for.
  double bend = 0;
  int bend_waits = 0;
  int note_frames = 0;  // samples since the last note began, counted to kLongestCount at most
  int breath_state = kGateControl, wheel_state = kWheelNormal, first_move = 0;
  int takeover_state = kWheelBelow, wheel_index = 0;
  double wheel_last = 0;
  int mod_wheel_flag = 0, full_range_flag = 0, strong_reed_flag = 1, localized_flag = 0;
  double tube_end_sign = 1, radiation_sign = 1;
  int transient_flag = 0, tuning_flag = 0, correct_flag = 0;

  // Times in samples and their reciprocals.
  int t_interp = 1, t_legato = 1, t_attack1 = 1, t_attack2 = 1, t_release = 1, t_release_auto = 1,
      t_sustain_auto = 1;
  double inv_interp = 1, inv_legato = 1, inv_attack1 = 1, inv_attack2 = 1, inv_release = 1,
         inv_release_auto = 1, sustain_inv = 1;

  // Lip, flow and output memories.
  double flow_coef_previous = 0, flow_inc_previous = 0, offset = 0, offset1 = 0;
  double tx1 = 0, tx2 = 0, ty1 = 0, ty2 = 0;
  double nb0 = 0, na1 = 0, na2 = 0, noise_level = 0, white_previous = 0, no1 = 0, no2 = 0;
  double noise_phase = 0, noise_older = 0, noise_newer = 0;
  // Above the design rate the two above are the lip's answer to the noise at the design rate,
  // and these the last two read between them.
  double breath_read1 = 0, breath_read2 = 0;
  // What the level and the filter above were last worked out from.
  double noise_inputs[kNoiseInputs] = {};
  bool noise_known = false;
  // Its own breath noise: a generator shared between instances would let one disturb another.
  RecordNoise breath_source;
  double vib_gamma = 1, vib_zeta = 1;
  int noise_off = 0;
  int lines_cleared = 0;
  // The flow or the pressure reached its bound: what the lines hold is no played sound.
  int ran_away = 0;

  std::vector<float> zeta_table, psi_area_table, psi_mass_table;
  std::vector<double> note_frequency, note_period;

  // Pitch measurement and correction.
  int period_counter = 0;
  double frac_previous = 0, ratio = 1, df = 0, df_previous = 0, peak = 0;
  int pitch_valid = 0, crossings = 0, ready = 0, verdict = kNoVerdict;
  // The periods timed since the last correction, which it takes the pitch from.
  double period_sum = 0;
  int period_count = 0;
  int wait_length = 0, wait_counter = 0, wait_done = 0, first_step = 0;
  double* tuned = nullptr;
  int step_sign = 1;
  double window_lo = -3.5, window_hi = 3.5, tuned_previous = 0;
  // Live tuning.
  int tuning_step = kTuningIdle, ramp_mode = kRampMovesZeta;
  double* row = nullptr;
  double settle_timer = 0;
  int settled = 0;
  double ua_window[2] = {-3.5, 3.5}, zeta_window[2] = {0, 4.0};
  // The resonance tuning's lip term per frequency, sized at creation.
  std::vector<double> tuning_lip;

  Brass();
  // The value of a float or int entry, and the per-note values of a table entry.
  float float_value(Param p) const { return float_params[p].getValue(); }
  int int_value(Param p) const { return static_cast<int>(int_params[p].getValue()); }
  std::vector<float>& float_table(Param p) { return float_tables[p].elements; }
  std::vector<int>& int_table(Param p) { return int_tables[p].elements; }
  std::vector<t_note_vel_control>& level_table(Param p) { return level_tables[p].elements; }
  Parameter& entry(Param p);
};

// The automatic tuning's scratch instrument and worker (brass_tuning_job.cpp).
struct TuningJob;

struct t_brass : ModuleRecord {
  t_brass();
  ~t_brass();
  Brass b;
  std::unique_ptr<TuningJob> tuning;
};

inline Brass& brass_of(ModuleRecord* record) { return static_cast<t_brass*>(record)->b; }
inline int line_index(int i) { return i & kLineMask; }
// The largest flow offset the current note plays stably with, and the lowest.
inline double stable_flow_offset(const Brass& b) {
  return kLargestOffsetGain * 4 * kPi * b.note_frequency[b.current_note] / 1000;
}
inline double lowest_flow_offset(const Brass& b) {
  return std::max(-stable_flow_offset(b), kLowestFlowOffset);
}
// A sample of the design rate, in samples of this one. The lip hears the bore, and the bore's
// far end answers, a sample late at the design rate: that time is kept at every rate.
inline double design_sample(const Brass& b) { return b.fs / kDesignRate; }
// How much later than a sample of this rate the bore's far end answers.
inline double bore_lag(const Brass& b) { return design_sample(b) - 1; }
// How late, in samples, a sum made once a sample (the lip's, the flow offset's), `sums` such
// sums deep, reads what it read a design-rate sample late as voiced. A sum made once a sample
// answers half a sample early: half a design sample at the design rate, less at a higher one.
// Each sum reads the difference sooner, so that the loop keeps the design rate's time (read a
// whole design sample late, the keys from A4 up sounded up to 5.5 cents flatter and 1.4 dB
// quieter at 192 kHz uncorrected). Nothing is read from the sample being made.
inline double summed_late(const Brass& b, int sums) {
  const double d = design_sample(b);
  return std::max(1.0, d - sums * (d - 1) / 2);
}
// How late the lip hears the bore: the mass mode's lip sums its drive twice a sample, the
// other once.
inline double lip_heard(const Brass& b) { return summed_late(b, b.mode_sign == 1.0 ? 2 : 1); }
inline double note_of(double midi) { return kReferencePitch * std::exp2((midi - 69) / 12.0); }
// Reports the parameter's value back as its MIDI integer.
void report(ModuleRecord* record, Brass& b, Param p);

// tanh from a table of 655,360 entries i / 65536 (one table for the process, read-only once
// built by brass_tanh_prepare).
constexpr int kTanhSize = 655360;
constexpr double kTanhScale = 65536.0;
const double* brass_tanh_table();
// The entry is floor(|x| 65536 + 0.5); the sum is never negative, so truncation gives that floor.
inline double brass_tanh_from(const double* table, double x) {
  const double at = std::fabs(x) * kTanhScale + 0.5;
  if (!(at < kTanhSize)) return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
  const double t = table[static_cast<int>(at)];
  return x < 0 ? -t : t;
}
inline double brass_tanh(double x) { return brass_tanh_from(brass_tanh_table(), x); }
void brass_tanh_prepare();

// Filter design (the bore, the mouthpiece, radiation, the lip tables, auxiliary filters).
void brass_compute_bore(Brass& b);
void brass_compute_note_bore(Brass& b, int note, double length);
void brass_update_zeta_table(Brass& b);
void brass_update_psi_mass_table(Brass& b);
void brass_update_psi_area_table(Brass& b);
void brass_design_transient_filters(Brass& b);
void brass_design_pitch_band_pass(Brass& b);

// The lip and bore simulation.
void brass_setup_lip_resonance(Brass& b);
void brass_update_noise(Brass& b, double gamma);
double brass_burgers_shape(const Brass& b, double x);
void brass_clear_state(Brass& b);
// The four lines at zero: the spare ones swapped in, what the last swap left in them zeroed first.
void brass_clear_lines(Brass& b);
// A legato note that follows a note shorter than either note's band-pass memory starts its
// band-pass from silence: the outputs of another note's band-pass, still ringing from the last
// change and run through this one's recursion, pump it without bound when notes follow each other
// that closely; a played legato keeps the history as it stands.
void brass_forget_band_pass(Brass& b);
void brass_process(ModuleRecord* record, int frames);

// One frame of the inputs, each finite.
struct FrameInputs {
  double pitch, velocity, gate, vibrato, wheel, breath, bend;
};
// Note and dynamics control (with the live tuning in its place while it runs) for one frame.
void brass_control_frame(ModuleRecord* record, Brass& b, const FrameInputs& in);
// The lip frequency a note plays with (Hz): the lip's own frequency `own`, led above the note.
inline double brass_played_lip_frequency(const Brass& b, int note, double own) {
  return std::max(own, kLipLead * b.note_frequency[note]);
}
// The pitch measurement and correction of one frame; y is the band-pass output.
void brass_measure_frame(Brass& b, double y, double y_previous);
// Aims a glide at its target over the given number of steps.
inline double step_over(double target, double current, double inverse_steps) {
  return (target - current) * inverse_steps;
}
// One step of a value towards its target; true on arrival (the value then takes the target).
inline bool step_toward(double& value, double target, double step) {
  if (std::fabs(target - value) > std::fabs(step)) {
    value += step;
    return false;
  }
  value = target;
  return true;
}

// The parameter update and its commands.
void brass_parameter_changed(ModuleRecord* record, int id, int reason);
void brass_reset_instrument(ModuleRecord* record);
// The search a tune command asks for, run on the worker's scratch instrument.
void brass_tune_instrument(Brass& b);
// A search's result lands this long after its command in the record's own audio time, the same
// frame in every render. The searches take about 80 ms (resonance) and 22 ms (pistons) at full
// speed, so at real-time pace the worker has long finished by then; only a render faster than
// real time can reach the landing first, and waits for the worker there.
constexpr double kTuningLandsAfterSeconds = 1.0;
// The tune command: the search starts on the record's worker (or runs again once the one under
// way has landed). Without a worker the command is refused and its switch set back to 0.
void brass_request_tuning(ModuleRecord* record);
// Where a block of `frames` frames, the next of the record's audio time, has a search's result
// land: the frame before which it is taken, or `frames` when none lands in the block.
int brass_tuning_landing(ModuleRecord* record, int frames);
// At the landing: the search's result, if it is still wanted.
void brass_take_tuning(ModuleRecord* record);
// A load or reset: a search under way is not wanted.
void brass_drop_tuning(ModuleRecord* record);
// A search asked for and not yet taken.
bool brass_tuning_pending(ModuleRecord* record);
// Delays in use of every note from the stored tables (the first step of a load).
void brass_rebuild_delays(Brass& b);
// The delays in use and their stored form from the designed bore.
void brass_take_designed_delays(Brass& b);
void brass_take_note_delays(Brass& b, int note);
// The time settings in samples, from their parameters.
void brass_update_times(Brass& b);
void brass_set_sustain(Brass& b);
// Every row of zeta_tuning from zeta_table, every entry of reed_baU 0.
void brass_fill_level_tables(Brass& b);
void brass_retune_lip(Brass& b, double frequency);

// The automatic tunings.
void brass_tune_by_resonance(Brass& b);
void brass_tune_pistons(Brass& b);
// The frequency (Hz, on the tuning's grid) at which the note meets the resonance tuning's phase
// condition with its present bore; 0 when none.
int brass_resonance_frequency(Brass& b, int note);
// The fundamental the piston tuning estimates from the note's impedance peaks; 0 when none.
double brass_piston_fundamental(const Brass& b, int note);

// The dynamic index of gamma for note n (table index, held to 0..127).
int brass_index_of(const Brass& b, double x);
double brass_level(const Brass& b, int index);
// A row index from a signal or a measurement, held to the row.
inline int row_index(double x) {
  if (!(x > 0)) return 0;
  return x >= kNotes - 1 ? kNotes - 1 : static_cast<int>(x);
}

}  // namespace brass
