// Brass note and dynamics control: gate edges start and release notes with the note's lip
// settings, the envelope (attack 1, attack 2, sustain, release), the breath and the wheel move
// gamma and zeta; the live tuning takes the envelope's place while it runs.
#include <algorithm>
#include <cmath>

#include "dsp/constants.h"
#include "modular/message_queue.h"
#include "modules/wave_guide/brass_record.h"

namespace brass {

void report(ModuleRecord* record, Brass& b, Param p) {
  module_report_int(record, b.entry(p).getId(), b.entry(p).getMidiInt());
}

namespace {

// A fresh note follows at least this many samples of silence; a shorter gap is legato.
constexpr int kLegatoGap = 21;
// A fall of this many notes or more while sounding is released before the new note attacks.
constexpr int kRestrikeFall = -8;

double lo_of(const Brass& b) { return b.float_tables[gamma_min].elements[b.current_note]; }
double hi_of(const Brass& b) { return b.float_tables[gamma_max].elements[b.current_note]; }
const double* zrow(Brass& b) { return b.level_table(zeta_tuning)[b.current_note].level; }

// 2^t as the attack shaping computes it: a cubic in single precision on the fraction.
double attack_power(double t) {
  const double whole = std::floor(t);
  const float f = static_cast<float>((t - whole) * 0.6931472);
  return std::ldexp(1 + f + f * f * (0.5 + 0.200064 * f), static_cast<int>(whole));
}

// Samples per dynamic index of a release from gamma over `samples`; finite where the index is 0.
int release_steps(const Brass& b, int index, int samples) {
  const double n = (b.gamma - lo_of(b)) / b.gamma * samples / index;
  if (!std::isfinite(n)) return std::max(1, samples);  // gamma or the index 0: no step down
  return static_cast<int>(std::clamp(n, 1.0, 1e9));    // at least one sample per index
}

void aim_zeta(Brass& b, double target, double inverse_steps) {
  b.zeta_target = target;
  b.zeta_step = step_over(target, b.zeta_value, inverse_steps);
}

void start_release(Brass& b, int samples, double inverse) {
  const int m = b.gamma > 0 ? brass_index_of(b, b.gamma) : 0;
  b.dynamic_index = m;
  b.envelope_state = kRelease;
  b.takeover_state = kWheelReleased;
  b.gamma_target = 0;
  b.gamma_step = -b.gamma * inverse;
  b.release_length = release_steps(b, m, samples);
  aim_zeta(b, zrow(b)[std::max(m - 1, 0)], 1.0 / b.release_length);
  b.silence_counter = 0;
}

// A released voice's flow offset returns to its note's over the release, so that a correction
// that left it where the lip and bore oscillate by themselves lets the voice come to rest.
void rest_flow_offset(Brass& b) {
  TableRamp& r = b.value_ramp;
  if (!r.table || r.value != &b.ua_value) return;
  r.target = r.table[b.current_note];
  r.step = step_over(r.target, *r.value, b.inv_release);
}

void note_off(Brass& b) {
  start_release(b, b.t_release, b.inv_release);
  // A restrike under way (a fall of notes released before its attack) is released with it: its
  // attack would bring the note back after its key was let go.
  b.retrigger = 0;
  rest_flow_offset(b);
  b.pitch_valid = 0;
  if (b.tuning_flag) b.tuning_step = kTuningIdle;
  b.note_active = 0;
  b.ratio = 1;
}

void attack_setup(Brass& b) {
  const double lo = lo_of(b), span = hi_of(b) - lo;
  const double x = std::min(b.gamma_level * b.sustain_inv, hi_of(b));
  b.gamma_target = x;
  const double q = attack_power(b.float_value(attack_mod) * (64 - b.dynamic_index));
  const double inverse = 1 / (b.t_attack1 * q);
  b.gamma_step = step_over(x, b.gamma, inverse);
  aim_zeta(b, zrow(b)[row_index((x - lo) * 127 / span)], inverse);
}

void load_note_values(ModuleRecord* record, Brass& b, int v) {
  const std::pair<Param, Param> shown[] = {
      {gamma_selector, gamma_coef},    {gamma_min_selector, gamma_min},
      {gamma_max_selector, gamma_max}, {frequency_shift, freq_shift},
      {reed_frequency, reed_freq},     {reed_phase_lag, reed_deph},
      {reed_quality_factor, reed_Q},   {reed_mu, reed_mass},
      {reed_H, reed_height},           {reed_W, reed_width},
      {vel_ref, vel_ref_tuning},       {gamma_ref, gamma_ref_tuning},
      {tuning_done_led, tuning_done}};
  for (const auto& [parameter, table] : shown) {
    const ParamRow& row = kParamRows[table];
    const float x = row.kind == Kind::IntTable ? static_cast<float>(b.int_table(table)[v])
                                               : b.float_table(table)[v];
    b.entry(parameter).setValue(x);
    report(record, b, parameter);
  }
  TableRamp& r = b.value_ramp;
  if (r.table && r.value) {
    r.target = r.table[v];
    r.step = step_over(r.target, *r.value, b.inv_interp);
  }
  b.psi_area.target = b.psi_area_table[v];
  b.psi_mass.target = b.psi_mass_table[v];
  b.psi_area.step = step_over(b.psi_area.target, b.psi_area.current, b.inv_interp);
  b.psi_mass.step = step_over(b.psi_mass.target, b.psi_mass.current, b.inv_interp);
}

void aim_psi(Glide& glide, double target, double inverse) {
  if (target == glide.target) return;
  glide.target = target;
  glide.step = step_over(target, glide.current, inverse);
}

void coarse_psi(Brass& b) {
  const double h = b.float_value(reed_H), w = b.float_value(reed_W), r = b.float_value(tube_radius),
               f = b.float_value(reed_frequency);
  aim_psi(b.psi_area, h * h * 0.1032 * w * w * b.float_value(Psi) / (r * r * r * r * 1000000),
          b.inv_interp);
  aim_psi(b.psi_mass,
          h * b.float_value(reed_mu) * 1.3257000000000003e-7 * f * f * b.float_value(Psi),
          b.inv_interp);
}

void dynamic_setup(Brass& b, double velocity, int jump) {
  const int m = row_index(std::floor(127 * velocity));
  if (b.silence_counter >= kLegatoGap && !b.mod_wheel_flag) {
    b.wheel_state = kWheelNormal;
    b.first_move = 1;
    b.dynamic_index = m;
    b.gamma_level = brass_level(b, m);
    attack_setup(b);
  } else if (b.wheel_state == kWheelNormal) {
    b.dynamic_index = m;
    b.gamma_level = brass_level(b, m);
    if (b.mod_wheel_flag) {
      attack_setup(b);
    } else {
      b.gamma_target = b.gamma_level;
      b.gamma_step = step_over(b.gamma_target, b.gamma, b.inv_legato);
      aim_zeta(b, zrow(b)[m], b.inv_legato);
    }
  } else if (b.wheel_state == kWheelTaken) {
    b.takeover_state = kWheelFollowing;
    b.dynamic_index = b.wheel_index;
    b.gamma_level = b.gamma_target = brass_level(b, b.wheel_index);
    b.gamma_step = step_over(b.gamma_target, b.gamma, b.inv_interp);
    aim_zeta(b, zrow(b)[b.wheel_index], b.inv_interp);
  }
  if (b.gamma_target - b.gamma > 1 || jump > kRestrikeFall || b.gamma <= 0) {
    b.envelope_state = kAttack1;
  } else {
    b.envelope_state = kRelease;
    b.next_target = b.gamma_target;
    b.gamma_target = 0;
    b.gamma_step = -b.gamma * b.inv_legato;
    b.retrigger = 1;
  }
}

void start_live_tuning(Brass& b) {
  const int n = b.current_note;
  b.tuning_step = 114;
  b.ramp_mode = kRampMovesZeta;
  b.window_lo = b.ua_window[0];
  b.window_hi = b.ua_window[1];
  b.ua_value = 0;
  b.zeta_value = b.zeta_table[n];
  b.gamma_target = b.float_table(gamma_ref_tuning)[n];
  b.row = b.level_table(reed_baU)[n].level;
  b.tuned = &b.ua_value;
  b.step_sign = 1;
  b.value_ramp = {b.zeta_table.data(), &b.zeta_value, b.zeta_table[n], 0};
  b.settle_timer = 0;
  b.gamma_step = step_over(b.gamma_target, b.gamma, b.inv_attack1);
  b.envelope_state = kAttack1;
  b.pitch_valid = 0;
  b.settled = 0;
  brass_clear_state(b);
}

void note_on(ModuleRecord* record, Brass& b, const FrameInputs& in) {
  b.verdict = kNoVerdict;
  const double midi_exact = std::floor(12 * in.pitch + 60.5);
  if (!(midi_exact >= 1 && midi_exact <= 127)) return;
  const int midi = static_cast<int>(midi_exact);
  std::vector<int>& corresp = b.int_table(note_corresp_table);
  const int v = std::clamp(corresp[midi], 0, kNotes - 1);
  if (v < kLowestNote || v > kHighestNote) return;
  const int jump = v - b.current_note;
  // A voice that ran away (stolen from such a note, say) starts its note from silence.
  if (b.ran_away) brass_clear_state(b);
  b.int_params[note_selector].setValue(static_cast<float>(corresp[v]));
  report(record, b, note_selector);
  if (b.coarse_flag == 0.0)
    load_note_values(record, b, v);
  else
    coarse_psi(b);
  b.hole_fade = 0;
  brass_retune_lip(b, brass_played_lip_frequency(b, v, b.float_value(reed_frequency)));
  b.previous_note = b.current_note;
  b.current_note = v;
  if (v != b.previous_note && b.note_frames < std::max(b.filters[b.previous_note].pitch_memory,
                                                       b.filters[v].pitch_memory))
    brass_forget_band_pass(b);
  b.note_frames = 0;
  const int ob = b.int_value(overblow_note);
  b.e_new = ob <= b.current_note ? b.float_value(register_hole) : 1.0;
  b.e_old = b.previous_note < ob ? 1.0 : b.e_new;
  const double wait = std::floor(b.int_value(transient_nb_periods) * b.note_period[v] * b.fs);
  b.wait_length = static_cast<int>(std::min(wait, 1e9));
  b.wait_counter = 0;
  b.wait_done = 0;
  dynamic_setup(b, in.velocity, jump);
  b.bend_waits = b.correct_flag && !b.tuning_flag ? kInTuneReadingsBeforeBend : 0;
  if (b.tuning_flag) start_live_tuning(b);
  b.previous_midi = b.last_midi;
  b.last_midi = midi;
  b.note_active = 1;
}

void breath_control(Brass& b, const FrameInputs& in) {
  const double lo = lo_of(b), hi = hi_of(b);
  const double x = in.breath == 0 ? 0.0 : hi * in.breath;
  b.gamma_target = x;
  const double d = x - b.gamma;
  b.gamma_step = d * b.inv_interp;
  const double target = x <= lo ? zrow(b)[0]
                                : (1 - in.bend * b.float_value(breath_sensitivity)) *
                                      zrow(b)[row_index((x - lo) * 127 / (hi - lo))];
  aim_zeta(b, target, b.inv_interp);
  if (std::fabs(d) <= std::fabs(b.gamma_step)) {
    b.gamma = x;
    b.zeta_value = b.zeta_target;
  } else {
    b.gamma += b.gamma_step;
    b.zeta_value += b.zeta_step;
  }
  b.vib_gamma = b.vib_zeta = 1;
}

void follow_level(Brass& b, int index) {
  b.dynamic_index = index;
  b.envelope_state = kAttack1;
  b.gamma_level = b.gamma_target = brass_level(b, index);
  b.gamma_step = step_over(b.gamma_target, b.gamma, b.inv_interp);
  aim_zeta(b, zrow(b)[index], b.inv_interp);
}

void wheel_control(Brass& b, double wheel) {
  if (!b.note_active || wheel == b.wheel_last) return;
  b.wheel_state = kWheelTaken;
  b.verdict = kNoVerdict;
  const int idx = row_index(std::floor(127 * wheel));
  b.wheel_last = wheel;
  b.wheel_index = idx;
  const int m = b.dynamic_index;
  if (b.first_move) {
    b.first_move = 0;
    b.takeover_state = idx < m ? kWheelBelow : (idx > m ? kWheelAbove : kWheelFollowing);
    return;
  }
  switch (b.takeover_state) {
    case kWheelAbove:
      if (idx <= m) b.takeover_state = kWheelFollowing;
      break;
    case kWheelBelow:
      if (idx >= m) b.takeover_state = kWheelFollowing;
      break;
    case kWheelFollowing:
      if (idx != m) follow_level(b, idx);
      break;
    case kWheelReleased:
      b.dynamic_index = idx;
      b.gamma_level = brass_level(b, idx);
      break;
  }
}

bool ramp_gamma(Brass& b) { return step_toward(b.gamma, b.gamma_target, b.gamma_step); }
void ramp_zeta(Brass& b) { step_toward(b.zeta_value, b.zeta_target, b.zeta_step); }

void envelope(Brass& b) {
  switch (b.envelope_state) {
    case kAttack1: {
      const bool arrived = ramp_gamma(b);
      ramp_zeta(b);
      if (!arrived) break;
      b.zeta_value = b.zeta_target;
      b.envelope_state = kAttack2;
      b.gamma_target = b.gamma_level;
      b.gamma_step = step_over(b.gamma_target, b.gamma, b.inv_attack2);
      aim_zeta(b, zrow(b)[brass_index_of(b, b.gamma_level)], b.inv_attack2);
      break;
    }
    case kAttack2: {
      const bool arrived = ramp_gamma(b);
      ramp_zeta(b);
      if (!arrived) break;
      b.zeta_value = b.zeta_target;
      b.envelope_state = kSustain;
      b.sustain_counter = 0;
      break;
    }
    case kSustain:
      if (++b.sustain_counter > b.t_sustain_auto && b.wheel_state != kWheelTaken)
        start_release(b, b.t_release_auto, b.inv_release_auto);
      break;
    case kRelease:
      if (std::fabs(b.gamma_target - b.gamma) <= std::fabs(b.gamma_step)) {
        b.gamma = 0;
        if (b.retrigger) {
          b.envelope_state = kAttack1;
          b.gamma_target = b.next_target;
          b.gamma_step = b.gamma_target * b.inv_legato;
          aim_zeta(b, zrow(b)[b.dynamic_index], b.inv_legato);
        }
        b.retrigger = 0;
        ++b.silence_counter;
        break;
      }
      b.gamma += b.gamma_step;
      ramp_zeta(b);
      if (!b.retrigger && brass_index_of(b, b.gamma) == b.dynamic_index - 1) {
        b.zeta_value = zrow(b)[b.dynamic_index];
        b.dynamic_index = std::max(b.dynamic_index - 1, 0);
        aim_zeta(b, zrow(b)[b.dynamic_index], 1.0 / b.release_length);
      }
      break;
  }
}

// --- Live tuning -----------------------------------------------------------------------------

bool verdict_heard(const Brass& b) {
  return b.pitch_valid &&
         (b.verdict == kInTune || b.verdict == kFarAbove || b.verdict == kFarBelow);
}

void restart_wait(Brass& b) {
  b.wait_counter = 0;
  b.wait_done = 0;
}

void aim_gamma(Brass& b, double target, double rate) {
  b.gamma_target = target;
  b.gamma_step = (target - b.gamma) * rate;
  b.envelope_state = kAttack1;
  b.verdict = kNoVerdict;
  restart_wait(b);
}

void finish_note(ModuleRecord* record, Brass& b) {
  b.int_table(tuning_done)[b.current_note] = 0;
  b.int_params[tuning_done_led].setValue(0);
  report(record, b, tuning_done_led);
}

void release_tuning(Brass& b, double step) {
  b.tuning_step = kTuningIdle;
  b.envelope_state = kRelease;
  b.gamma_target = 0;
  b.gamma_step = step;
}

// Whether the settle timer has run a second of valid pitch.
bool settle(Brass& b) {
  if (b.pitch_valid) b.settle_timer += b.inv_fs;
  if (b.settle_timer <= 1) return false;
  b.settled = 1;
  b.settle_timer = 0;
  return true;
}

bool tuning_114(Brass& b) {
  if (b.envelope_state != kSustain) return false;
  const int n = b.current_note;
  if (!b.settled) {
    restart_wait(b);
    settle(b);
    return true;
  }
  if (b.verdict != kInTune) return true;
  b.float_table(baU_pitch)[n] = static_cast<float>(b.ua_value);
  b.window_lo = b.zeta_window[0];
  b.window_hi = b.zeta_window[1];
  b.row = b.level_table(zeta_tuning)[n].level;
  b.tuned = &b.zeta_value;
  b.value_ramp = {b.float_table(baU_pitch).data(), &b.ua_value, b.float_table(baU_pitch)[n], 0};
  b.ramp_mode = kRampMovesUa;
  b.step_sign = -1;
  b.tuning_step = 115;
  aim_gamma(b, b.gamma_target + 1.0 / 127, 50 * b.inv_fs);
  return true;
}

bool tuning_115(Brass& b) {
  if (!verdict_heard(b)) return false;
  double target = b.gamma_target + 1.0 / 127;
  if (target >= hi_of(b)) {
    target = hi_of(b);
    b.tuning_step = 116;
  }
  aim_gamma(b, target, 50 * b.inv_fs);
  return true;
}

bool tuning_116(Brass& b) {
  const int n = b.current_note;
  if (!b.pitch_valid) {
    const double hi = hi_of(b);
    float& lowest = b.float_table(gamma_min)[n];
    lowest = static_cast<float>(b.gamma - (hi - b.gamma) * 0.016);
    const int i = row_index((b.float_table(gamma_ref_tuning)[n] - lowest) * 127 / (hi - lowest));
    b.int_table(vel_ref_tuning)[n] = i;
    b.level_table(reed_baU)[n].level[i] = b.float_table(baU_pitch)[n];
    b.level_table(zeta_tuning)[n].level[i] = b.zeta_table[n];
    b.level_table(zeta_tuning)[n].level[0] = b.level_table(zeta_tuning)[n].level[1] = b.zeta_value;
    b.tuning_step = 117;
    b.envelope_state = kRelease;
    b.gamma_target = 0;
    b.gamma_step = -b.gamma * b.inv_release;
    b.wait_done = 0;
    b.settle_timer = 0;
    return true;
  }
  if (!verdict_heard(b)) return false;
  const double target = b.gamma_target - 1.0 / 127;
  aim_gamma(b, target, (target >= 0.45 ? 50 : 10) * b.inv_fs);
  return true;
}

bool tuning_117(Brass& b) {
  b.wait_done = 0;
  if (b.gamma != 0) return false;
  const int n = b.current_note;
  const int m = std::clamp(b.int_table(vel_ref_tuning)[n], 0, kNotes - 1);
  b.dynamic_index = m;
  b.envelope_state = kAttack1;
  b.tuning_step = 118;
  b.gamma_target = brass_level(b, m);
  b.gamma_step = b.gamma_target * b.inv_attack1;
  b.zeta_value = b.level_table(zeta_tuning)[n].level[m];
  b.verdict = kNoVerdict;
  b.wait_counter = 0;
  b.settled = 0;
  return true;
}

bool tuning_118(Brass& b) {
  if (b.envelope_state != kSustain) return false;
  restart_wait(b);
  if (b.settled || !b.pitch_valid) return true;
  if (settle(b)) b.tuning_step = 119;
  return true;
}

bool tuning_119(Brass& b, double sweep) {
  if (b.envelope_state != kSustain || b.verdict != kInTune) return false;
  const int n = b.current_note;
  if (b.dynamic_index < b.int_table(vel_ref_tuning)[n] || b.dynamic_index > 126)
    b.tuning_step = 120;
  else
    ++b.dynamic_index;
  aim_gamma(b, brass_level(b, b.dynamic_index), sweep);
  return true;
}

bool tuning_120(ModuleRecord* record, Brass& b, double sweep) {
  const int n = b.current_note;
  int& m = b.dynamic_index;
  if (!b.pitch_valid) {
    if (m < 8) {
      for (int i = m; i >= 0; --i) b.row[i] = b.row[i + 1];
      release_tuning(b, b.ramp_mode == kRampMovesUa ? -b.gamma * b.inv_release : -b.gamma * sweep);
      finish_note(record, b);
    } else {
      m = std::clamp(b.int_table(vel_ref_tuning)[n], 0, kNotes - 1);
      b.tuning_step = 114;
      aim_gamma(b, brass_level(b, m), sweep);
      b.zeta_value = b.level_table(zeta_tuning)[n].level[m];
    }
    return true;
  }
  if (!verdict_heard(b)) return false;
  const int at = std::clamp(m, 0, kNotes - 1);
  b.row[at] = *b.tuned > 0 ? *b.tuned : b.row[std::min(at + 1, kNotes - 1)];
  --m;
  if (m < 0) {
    m = 0;
    release_tuning(b, -b.gamma * sweep);
    if (b.ramp_mode == kRampMovesZeta) finish_note(record, b);
    return true;
  }
  aim_gamma(b, brass_level(b, m), 10 * b.inv_fs);
  return true;
}

bool tuning_step(ModuleRecord* record, Brass& b) {
  const double sweep = (b.dynamic_index < 20 ? 10 : 50) * b.inv_fs;
  switch (b.tuning_step) {
    case 114: return tuning_114(b);
    case 115: return tuning_115(b);
    case 116: return tuning_116(b);
    case 117: return tuning_117(b);
    case 118: return tuning_118(b);
    case 119: return tuning_119(b, sweep);
    case 120: return tuning_120(record, b, sweep);
    default: return false;
  }
}

void tuning_ramp(Brass& b) {
  if (b.envelope_state == kAttack1) {
    if (ramp_gamma(b)) b.envelope_state = kSustain;
  } else if (b.envelope_state == kRelease) {
    if (step_toward(b.gamma, 0.0, b.gamma_step)) {
      b.peak = 0;
      b.wait_done = 0;
    }
  }
}

}  // namespace

int brass_index_of(const Brass& b, double x) {
  const double lo = lo_of(b), span = hi_of(b) - lo;
  return row_index((x - lo) * 127 / span + 0.5);
}

double brass_level(const Brass& b, int index) {
  const double lo = lo_of(b);
  return lo + (hi_of(b) - lo) * index / 127;
}

void brass_retune_lip(Brass& b, double frequency) {
  if (!(frequency >= b.fs_low && frequency <= b.fs_half)) return;
  b.phase_fade = 0;
  b.slide_fade = 0;
  b.lip_previous = b.lip;
  b.lip_w = 2 * kPi * frequency;
  const double length = b.lip.delay + b.t_interp;
  brass_setup_lip_resonance(b);
  b.lip_delay_ramp.target = lip_length(b.lip);
  b.lip_delay_ramp.step = (b.lip_delay_ramp.target - b.lip_delay_ramp.current) / length;
}

void brass_control_frame(ModuleRecord* record, Brass& b, const FrameInputs& in) {
  const double edge = in.gate - b.gate_previous;
  b.gate_previous = in.gate;
  if (edge < -0.5) note_off(b);
  if (edge > 0.5) note_on(record, b, in);
  b.noise_off = b.tuning_flag;
  brass_update_noise(b, b.gamma);
  if (b.breath_state == kBreathControl) {
    breath_control(b, in);
    return;
  }
  wheel_control(b, in.wheel);
  if (b.tuning_flag) {
    if (!tuning_step(record, b)) tuning_ramp(b);
    b.vib_gamma = b.vib_zeta = 1;
    return;
  }
  envelope(b);
  b.vib_gamma = 1 + b.float_value(vibrato_gain_gamma) * in.vibrato;
  b.vib_zeta = 1 + b.float_value(vibrato_gain_zeta) * in.vibrato;
}

namespace {

// The window the tuned value stays in: the flow offset's within the range it plays stably in.
double lowest_tuned(const Brass& b) {
  return b.tuned == &b.ua_value ? std::max(b.window_lo, lowest_flow_offset(b)) : b.window_lo;
}
double highest_tuned(const Brass& b) {
  return b.tuned == &b.ua_value ? std::min(b.window_hi, stable_flow_offset(b)) : b.window_hi;
}

// The way a first step moves the tuned value for a reading: up for a flat note, times the sign.
// A played note's flow offset raises its pitch, whatever sign leaving a live tuning (or loading
// a text, which leaves it) has set for the embouchure.
double step_direction(const Brass& b, double r) {
  const int sign = !b.tuning_flag && b.tuned == &b.ua_value ? 1 : b.step_sign;
  return r <= 1 ? sign : -sign;
}

void first_step(Brass& b, double r) {
  double& tuned = *b.tuned;
  b.first_step = 0;
  b.tuned_previous = tuned;
  const double step = b.float_value(tuning_param_first_step) * step_direction(b, r);
  tuned = std::clamp(tuned + step, lowest_tuned(b), highest_tuned(b));
  b.df_previous = b.df;
}

// One secant step of the tuned value from the last two readings. In a played note, readings that
// differ by less than their noise give no slope, nor does a slope that would move the value
// away from the note (the step starts over with a first step either way), and a flow offset
// moves by a bounded step; it stays within the range it plays stably in.
void correct(Brass& b, double r, double expected) {
  const bool played = !b.tuning_flag;
  double& tuned = *b.tuned;
  const double x = tuned;
  const double next_free = (b.tuned_previous - x) * b.df / (b.df - b.df_previous) + x;
  const bool no_slope = std::fabs(b.df - b.df_previous) <= kInTuneBand / expected ||
                        (next_free - x) * step_direction(b, r) < 0;
  if (b.first_step || (played && no_slope)) {
    first_step(b, r);
    return;
  }
  double next = next_free;
  b.tuned_previous = x;
  b.df_previous = b.df;
  if (!std::isfinite(next)) {
    b.first_step = 1;
    return;
  }
  if (played && b.tuned == &b.ua_value) {
    const double most = kLargestFlowStep * stable_flow_offset(b);
    next = std::clamp(next, x - most, x + most);
  }
  const double lo = lowest_tuned(b), hi = highest_tuned(b);
  tuned = std::clamp(next, lo, hi);
  if (next > hi || next < lo) b.first_step = 1;
}

}  // namespace

void brass_measure_frame(Brass& b, double y, double y_previous) {
  if (!b.note_active) return;
  ++b.period_counter;
  if (b.correct_flag && b.envelope_state == kSustain && !b.wait_done &&
      ++b.wait_counter > b.wait_length) {
    b.wait_counter = 0;
    b.wait_done = 1;
    b.first_step = 1;
    b.crossings = 0;
    // A played note's first correction reads the periods counted from here, none of the
    // transient's.
    if (!b.tuning_flag) b.ready = 0;
    b.period_sum = 0;
    b.period_count = 0;
  }
  b.peak = std::max(b.peak, std::fabs(y));
  if (!(y >= 0 && y_previous < 0)) return;
  b.pitch_valid = b.peak > 0.01;
  if (!b.pitch_valid) b.verdict = kNoVerdict;
  b.peak = 0;
  if (++b.crossings > b.int_value(pitchtrack_wait)) {
    b.ready = 1;
    b.crossings = 0;
  }
  const int c = b.period_counter;
  b.period_counter = 0;
  const double frac = y / (y - y_previous);
  const double period = (c + b.frac_previous - frac) * b.inv_fs;
  b.frac_previous = frac;
  if (!(period > 0)) return;
  const double expected = b.note_period[b.current_note];
  b.ratio = expected / period;
  b.df = 1 / period - 1 / expected;
  if (b.wait_done) {  // each correction takes the sum: it stays a few periods long
    b.period_sum += period;
    ++b.period_count;
  }
  if (!(b.wait_done && b.ready)) return;
  b.ready = 0;
  // A played note's correction reads the pitch over every period since the last one: one
  // period's reading carries the breath noise and the lip's jitter. The live tuning, which sets
  // its own levels and waits, reads the last period.
  if (!b.tuning_flag && b.period_count > 0) {
    const double mean = b.period_sum / b.period_count;
    b.ratio = expected / mean;
    b.df = 1 / mean - 1 / expected;
  }
  b.period_sum = 0;
  b.period_count = 0;
  // A bent note plays where the player bends it, thrown before the note or into it: a played
  // correction waits for the bend to come back to rest and starts over from there.
  if (!b.tuning_flag && b.bend != 0) {
    b.first_step = 1;
    return;
  }
  const double r = b.ratio;
  if ((r > 1.0005 && r < 1.05946) || (r > 0.943874 && r < 0.9995)) {
    b.verdict = kNoVerdict;
    correct(b, r, expected);
    if (b.bend_waits) b.bend_waits = kInTuneReadingsBeforeBend;
  } else if (r >= 1.0005 || r <= 0.9995) {
    if (r > 1.5)
      b.verdict = kFarAbove;
    else if (r < 0.7)
      b.verdict = kFarBelow;
  } else {
    b.verdict = kInTune;
    if (b.bend_waits) --b.bend_waits;
  }
}

}  // namespace brass
