// Brass parameter update: what each parameter change recomputes (bore and mouthpiece, lip tables,
// lip resonance, time settings, per-note table edits), and the reset and tune commands.
#include <algorithm>
#include <cmath>

#include "modular/message_queue.h"
#include "modules/wave_guide/brass_record.h"

namespace brass {

namespace {

// Stored delays are kept as values at this rate and rescaled to the record's own on load.
constexpr double kStoredRate = 44100.0;

// The comparison is written so that a NaN fails it and gives 1, like every value below 1. Both
// ends are settled before the cast, which therefore sees only values an int can hold: 0.4 gives 1,
// 12.9 gives 12.
int bounded(double d) {
  if (!(d >= 1)) return 1;
  return d > kLongestDelay ? kLongestDelay : static_cast<int>(d);
}

// A load leaves tuning_done as it is; only a change made by a message marks the current note.
void mark_one(Brass& b, int reason) {
  if (reason == kParameterSet) b.int_table(tuning_done)[b.current_note] = 1;
}

// The assign also sets the table's size to kNotes, whatever it was before.
void mark_all(Brass& b, int reason) {
  if (reason == kParameterSet) b.int_table(tuning_done).assign(kNotes, 1);
}

// In coarse mode the edit is ignored altogether, marks included. Otherwise the value goes to the
// current note, and with full range on to the first kNotes entries; entries beyond them are left
// alone. Callers that recompute tables from the edited one must do so after this call.
void per_note_edit(Brass& b, Param table, float v, int reason, bool marking = true) {
  if (b.coarse_flag != 0.0) return;
  b.float_table(table)[b.current_note] = v;
  if (marking) mark_one(b, reason);
  if (!b.full_range_flag) return;
  std::fill(b.float_table(table).begin(), b.float_table(table).begin() + kNotes, v);
  if (marking) mark_all(b, reason);
}

// The delays in use stay: only a tuning or a length correction changes them.
void bore_update(Brass& b) { brass_compute_bore(b); }

// A switch mirror changes only for a value of exactly 0 or 1.
template <class T>
void mirror(const Brass& b, Param p, T& flag, T off, T on) {
  // Both tests are exact, so a value such as 0.5 or 2 leaves the flag as it was.
  const float v = b.int_params[p].getValue();
  if (v == 0.0f)
    flag = off;
  else if (v == 1.0f)
    flag = on;
}

bool command_on(const Brass& b, Param p) { return b.int_params[p].getMidiInt() == 1; }

// The zeta table is recomputed for every caller; area and mass choose which of the two psi tables
// follow it, so that an edit pays only for those it asks for.
void lip_tables_for(Brass& b, bool area, bool mass) {
  brass_update_zeta_table(b);
  if (area) brass_update_psi_area_table(b);
  if (mass) brass_update_psi_mass_table(b);
}

// The length is read before the setup, so that the fade is timed by the lip delay in use until now
// plus t_interp. The step starts from wherever the ramp stands, even in the middle of an earlier
// fade: from 10 to 14 over 200 steps it is 0.02.
void fade_lip(Brass& b) {
  const double length = b.lip.delay + b.t_interp;
  brass_setup_lip_resonance(b);
  b.lip_delay_ramp.target = lip_length(b.lip);
  b.lip_delay_ramp.step = (b.lip_delay_ramp.target - b.lip_delay_ramp.current) / length;
}

// When the running ramp already moves this very value, only its target and step change and the
// value glides there; in the other mode it is stored at once. With inv_interp at 0.01, going from
// 0.2 to 0.7 gives a step of 0.005.
void ramp_or_store(Brass& b, int mode, double* stored, double value) {
  TableRamp& r = b.value_ramp;
  if (b.ramp_mode == mode && r.value == stored) {
    r.target = value;
    r.step = (value - *r.value) * b.inv_interp;
  } else {
    *stored = value;
  }
}

void frequency_shift_set(Brass& b) {
  // Without the strong reed the message changes neither the shift table nor the lip.
  if (!b.strong_reed_flag) return;
  const float s = b.float_value(frequency_shift);
  b.float_table(freq_shift)[b.current_note] = s;
  double l;
  if (b.coarse_flag == 1.0) {
    l = b.float_value(reed_frequency);
    b.float_params[reed_frequency].setValue(static_cast<float>(l - s));
  } else {
    // Outside coarse mode every note's lip frequency is rebuilt from its own shift, which replaces
    // earlier edits of that table. A note at 440 with a shift of 15 gets 425. The current note's
    // entry is read after the loop, so that the lip is retuned to the new value.
    for (int n = 0; n < kNotes; ++n)
      b.float_table(reed_freq)[n] =
          static_cast<float>(b.note_frequency[n] - b.float_table(freq_shift)[n]);
    l = b.float_table(reed_freq)[b.current_note];
  }
  brass_retune_lip(b, l);
  brass_update_zeta_table(b);
}

// Entering tuning overrides flags that have parameters of their own; leaving it reads those
// parameters back, so the overridden settings return without having been saved. A value other than
// 0 or 1 changes nothing.
void tuning_switch_set(Brass& b) {
  const float v = b.int_params[tuning_switch].getValue();
  if (v == 0.0f) {
    b.tuning_flag = 0;
    b.tuning_step = kTuningIdle;
    b.transient_flag = b.int_params[transient_filter].getMidiInt();
    b.coarse_flag = b.int_value(coarse);
    // Mode and ramp are set together, as ramp_or_store compares both. The ramp starts with its
    // target at the present ua_value and a zero step, so it stands still until a new U_a arrives;
    // zeta changes are stored directly in this mode.
    b.ramp_mode = kRampMovesUa;
    b.value_ramp = {b.float_table(baU_pitch).data(), &b.ua_value, b.ua_value, 0};
    b.correct_flag = b.int_params[correct_pitch].getMidiInt();
    b.window_lo = b.ua_window[0];
    b.window_hi = b.ua_window[1];
    b.step_sign = -1;
    // The envelope restarts in release with all four gamma values at zero, so that no level held
    // during tuning carries over.
    b.envelope_state = kRelease;
    b.gamma = b.gamma_level = b.gamma_filtered = b.gamma_target = 0;
  } else if (v == 1.0f) {
    // Coarse is turned off here because per_note_edit ignores edits while it is on. The parameters
    // behind these flags are not touched, which is what lets the 0 branch restore them.
    b.tuning_flag = 1;
    b.correct_flag = 1;
    b.transient_flag = 0;
    b.coarse_flag = 0.0;
    b.envelope_state = kSustain;
  }
}

// The correction is kept twice, in the first kNotes entries and again kNotes further on, and both
// copies must move together. The delay in use follows at once, held within the range of bounded,
// so no rebuild is needed.
void length_correction_step(Brass& b, int by, int reason) {
  const int n = b.current_note;
  b.int_table(length_correction)[n] += by;
  b.int_table(length_correction)[n + kNotes] += by;
  b.tube_delay[n] = bounded(b.tube_delay[n] + by);
  mark_one(b, reason);
}

// Times, flags and the commands; answers false for an id it does not handle.
bool dispatch_settings(ModuleRecord* record, Brass& b, int id, int reason) {
  // True means that the id belongs here, not that something changed: a command whose value is not
  // 1 still answers true, which stops brass_parameter_changed from trying the other dispatchers.
  switch (id) {
    case kBrassResetInstrumentId:
      // Only a message resets. A loaded text that holds this command at 1 would otherwise wipe the
      // settings loaded with it.
      if (command_on(b, reset_instrument) && reason == kParameterSet) {
        // The search is dropped before the reset. Left alone, it would find its inputs changed at
        // its landing and start again on the reset instrument.
        brass_drop_tuning(record);
        brass_reset_instrument(record);
        mark_all(b, reason);
      }
      return true;
    case kBrassTuningResetId:
      if (command_on(b, tuning_reset)) mark_all(b, reason);
      return true;
    case kBrassTuneInstrumentId:
      // The reason is not tested, so a load can ask for a tuning too. While the worker is busy the
      // request is only noted, and the new search starts when the present one lands.
      if (command_on(b, tune_instrument)) brass_request_tuning(record);
      return true;
    case kBrassLengthPlusId:
    case kBrassLengthMinusId:
      if (command_on(b,
                     id == kBrassLengthPlusId ? length_correction_plus : length_correction_minus))
        length_correction_step(b, id == kBrassLengthPlusId ? 1 : -1, reason);
      return true;
    case kBrassGammaMeterId:
      // The meter value overwrites gamma directly, and the verdict is cleared because it was
      // reached for the earlier gamma.
      b.gamma = b.float_value(gamma_meter);
      b.verdict = kNoVerdict;
      return true;
    case kBrassInterpolationTimeId:
    case kBrassLegatoTimeId:
    case kBrassAttack1TimeId:
    case kBrassAttack2TimeId:
    case kBrassReleaseTimeId:
    case kBrassReleaseTimeAutoId:
    case kBrassSustainTimeAutoId: brass_update_times(b); return true;
    case kBrassSustainTimeId: brass_set_sustain(b); return true;
    case kBrassHoleClosingTimeId:
      // The step is one over a count of samples, and the 1 added inside the floor keeps the
      // divisor from being zero: a time of 0 ms gives a step of 1. At 44100 Hz, 5 ms is 220.5
      // samples, which gives 1/221.
      b.hole_step = 1 / std::floor(0.001 * b.fs * b.float_value(hole_closing_time) + 1);
      return true;
    case kBrassReedSlideTimeId:
      b.slide_step = 1 / std::floor(0.001 * b.fs * b.float_value(reed_slide_time) + 1);
      return true;
    case kBrassChocId:
      mirror(b, choc, b.choc_sign, -1.0, 1.0);
      mark_all(b, reason);
      return true;
    case kBrassCoarseId: mirror(b, coarse, b.coarse_flag, 0.0, 1.0); return true;
    case kBrassFullRangeId: mirror(b, full_range, b.full_range_flag, 0, 1); return true;
    case kBrassModWheelId:
      mirror(b, mod_wheel, b.mod_wheel_flag, 0, 1);
      // The wheel state goes back to normal on every change of this parameter, even when the flag
      // keeps its value.
      b.wheel_state = kWheelNormal;
      return true;
    case kBrassBreathId:
      // The braces give both values the int type of breath_state, since mirror deduces a single T
      // from its last three arguments.
      mirror(b, breath, b.breath_state, int{kGateControl}, int{kBreathControl});
      return true;
    case kBrassTransientFilterId: mirror(b, transient_filter, b.transient_flag, 0, 1); return true;
    case kBrassTrFilterQId: brass_design_transient_filters(b); return true;
    case kBrassPitchBpQId:
    case kBrassPitchBpWidthId: brass_design_pitch_band_pass(b); return true;
    case kBrassCorrectPitchId:
      // Unlike the mirrored switches, any value other than zero counts as on here.
      b.correct_flag = b.int_params[correct_pitch].getValue() != 0;
      if (b.tuning_flag) {
        b.correct_flag = 1;
        b.int_params[correct_pitch].setValue(0);
        report(record, b, correct_pitch);
      }
      return true;
    case kBrassTuningSwitchId:
      tuning_switch_set(b);
      // Tuning holds the correction switch at 0 (a message to it while tuning sets it back),
      // so a text saved while tuning reloads the same into a record that tunes.
      if (reason == kParameterSet && b.tuning_flag && b.int_params[correct_pitch].getValue() != 0) {
        b.int_params[correct_pitch].setValue(0);
        report(record, b, correct_pitch);
      }
      return true;
    case kBrassStrongReedId: {
      const float v = b.int_params[strong_reed].getValue();
      if (v == 0.0f) b.strong_reed_flag = 0;
      if (v == 1.0f) {
        b.strong_reed_flag = 1;
        // A loaded text's own lip frequencies stand; older texts did not keep them.
        if (reason == kParameterLoaded && b.float_tables[reed_freq].restored) return true;
        // Turning the strong reed on derives each lip frequency from the note's frequency and its
        // shift, overwriting per-note edits. A load does the same when the table was not restored
        // from the text.
        for (int n = 0; n < kNotes; ++n)
          b.float_table(reed_freq)[n] =
              static_cast<float>(b.note_frequency[n] - b.float_table(freq_shift)[n]);
      }
      mark_all(b, reason);
      return true;
    }
    default: return false;
  }
}

// Geometry and the bore.
bool dispatch_bore(ModuleRecord* record, Brass& b, int id, int reason) {
  // Derived fields such as tube_theta and the signs are written before bore_update, so that the
  // bore is computed from the new values.
  switch (id) {
    case kBrassTubeRadiusId:
      // Notes 20 to 95, both included, are recomputed at the tube length they already have; the
      // other notes keep their bore.
      for (int n = 20; n <= 95; ++n) brass_compute_note_bore(b, n, b.tube_length[n]);
      lip_tables_for(b, true, false);
      mark_all(b, reason);
      report(record, b, zeta);
      return true;
    case kBrassTubeThetaId:
      // The parameter is in degrees while the field is in radians; the reset writes the field
      // directly and must keep to the same unit.
      b.tube_theta = b.float_value(tube_theta_degree) * kDegrees;
      bore_update(b);
      mark_all(b, reason);
      return true;
    case kBrassTubeExtremityId:
      mirror(b, tube_extremity, b.tube_end_sign, 1.0, -1.0);
      bore_update(b);
      mark_all(b, reason);
      return true;
    case kBrassRadiationLossesId:
      mirror(b, radiation_losses, b.radiation_sign, 1.0, -1.0);
      bore_update(b);
      return true;
    case kBrassTubeLossesGainId:
    case kBrassTubeRadiusRadId:
    case kBrassLossEmbouchureId:
    case kBrassLossEmbouchureRadId:
    case kBrassEmbouchureGainId: bore_update(b); return true;
    case kBrassEmbouchureLengthId:
    case kBrassEmbouchureRadiusId:
    case kBrassCupRadiusId:
      bore_update(b);
      mark_all(b, reason);
      return true;
    case kBrassEmbouchureConicityId:
      b.embouchure_phi = b.float_value(embouchure_conicity) * kDegrees;
      bore_update(b);
      mark_all(b, reason);
      return true;
    case kBrassLocalizedId:
      mirror(b, localized_variables, b.localized_flag, 0, 1);
      bore_update(b);
      return true;
    case kBrassOverblowNoteId:
      bore_update(b);
      // The current note and those above it are marked; the lower notes keep their marks.
      if (reason == kParameterSet)
        for (int n = b.current_note; n < kNotes; ++n) b.int_table(tuning_done)[n] = 1;
      return true;
    case kBrassApId:
      for (int n = 20; n <= 95; ++n) brass_compute_note_bore(b, n, b.tube_length[n]);
      return true;
    default: return false;
  }
}

// The lip and the per-note tables.
bool dispatch_lip(ModuleRecord* record, Brass& b, int id, int reason) {
  // In the per-note cases the table is edited first and the dependent tables or the lip resonance
  // are recomputed after it, so that they start from the new entry.
  switch (id) {
    case kBrassModeId:
      mirror(b, mode, b.mode_sign, 1.0, -1.0);
      fade_lip(b);
      return true;
    case kBrassReedHId:
      per_note_edit(b, reed_height, b.float_value(reed_H), reason);
      lip_tables_for(b, true, true);
      report(record, b, zeta);
      return true;
    case kBrassReedFrequencyId: {
      const float v = b.float_value(reed_frequency);
      per_note_edit(b, reed_freq, v, reason);
      // The table keeps the value in any case, but the lip is retuned only between fs_low and
      // fs_half, both included. A NaN fails both comparisons and leaves the lip alone.
      if (v <= b.fs_half && v >= b.fs_low) brass_retune_lip(b, v);
      lip_tables_for(b, false, true);
      report(record, b, zeta);
      return true;
    }
    case kBrassReedWId:
      per_note_edit(b, reed_width, b.float_value(reed_W), reason);
      lip_tables_for(b, true, false);
      report(record, b, zeta);
      return true;
    case kBrassReedMuId:
      per_note_edit(b, reed_mass, b.float_value(reed_mu), reason);
      lip_tables_for(b, false, true);
      report(record, b, zeta);
      return true;
    case kBrassPsiId:
      brass_update_psi_mass_table(b);
      brass_update_psi_area_table(b);
      mark_all(b, reason);
      return true;
    case kBrassReedQualityId:
      per_note_edit(b, reed_Q, b.float_value(reed_quality_factor), reason);
      brass_setup_lip_resonance(b);
      return true;
    case kBrassReedGainId:
      brass_setup_lip_resonance(b);
      mark_all(b, reason);
      return true;
    case kBrassReedPhaseLagId:
      per_note_edit(b, reed_deph, b.float_value(reed_phase_lag), reason);
      // The old phase delay and fraction are saved before the setup replaces them, and the fade
      // restarts from 0. Saved after the setup, both ends of the fade would be equal and the
      // change would be heard as a jump.
      b.phase_fade = 0;
      b.lip_previous.phase_delay = b.lip.phase_delay;
      b.lip_previous.phase_fraction = b.lip.phase_fraction;
      brass_setup_lip_resonance(b);
      return true;
    case kBrassGammaRefId:
      per_note_edit(b, gamma_ref_tuning, b.float_value(gamma_ref), reason);
      return true;
    case kBrassUaId: ramp_or_store(b, kRampMovesUa, &b.ua_value, b.float_value(U_a)); return true;
    case kBrassZetaId:
      ramp_or_store(b, kRampMovesZeta, &b.zeta_value, b.float_value(zeta));
      return true;
    case kBrassReedBaUId: {
      // vel_ref is clamped to a valid column of the level table, so -3 reads column 0. Each note's
      // baU_pitch entry is then its level at that one column.
      const int v = std::clamp(b.int_value(vel_ref), 0, kNotes - 1);
      for (int n = 0; n < kNotes; ++n)
        b.float_table(baU_pitch)[n] = static_cast<float>(b.level_table(reed_baU)[n].level[v]);
      return true;
    }
    // This case and the next two write no table themselves; they only recompute what depends on
    // the one named by the id.
    case kBrassReedHeightId: lip_tables_for(b, true, true); return true;
    case kBrassReedFreqTableId:
    case kBrassReedMassId: lip_tables_for(b, false, true); return true;
    case kBrassReedWidthId: lip_tables_for(b, true, false); return true;
    default: return false;
  }
}

// The edits a message makes (never a load).
void dispatch_set_only(Brass& b, int id, int reason) {
  switch (id) {
    case kBrassFrequencyShiftId:
      frequency_shift_set(b);
      mark_all(b, reason);
      break;
    case kBrassGammaSelectorId:
      // The last argument leaves tuning_done alone, unlike the two edits below.
      per_note_edit(b, gamma_coef, b.float_value(gamma_selector), reason, false);
      break;
    case kBrassGammaMinSelectorId:
      per_note_edit(b, gamma_min, b.float_value(gamma_min_selector), reason);
      break;
    case kBrassGammaMaxSelectorId:
      per_note_edit(b, gamma_max, b.float_value(gamma_max_selector), reason);
      break;
    case kBrassNoteSelectorId:
      b.int_table(note_corresp_table)[b.current_note] = b.int_value(note_selector);
      mark_all(b, reason);
      break;
    default: break;
  }
}

}  // namespace

namespace {

// A delay in use in its stored form, whole samples of the stored rate.
int stored_delay(const Brass& b, int delay) {
  // Adding a half before the floor rounds to the nearest sample: at 96000 Hz a delay of 101 is
  // 46.4 samples of the stored rate and is kept as 46.
  return static_cast<int>(std::floor(delay * (kStoredRate / b.fs) + 0.5));
}

// The delay in use for a stored one: the designed delay where the design stores it so, that a
// record loaded from its text plays its own delays (rounding to the stored rate and back can
// land a sample off them), else the stored delay at this rate.
double delay_in_use(const Brass& b, double stored, int designed) {
  if (b.fs == kStoredRate) return stored;
  // At 96000 Hz the stored 46 would scale back to 100, one sample short of the designed 101; since
  // 101 is itself stored as 46, the designed delay is returned.
  if (stored == stored_delay(b, designed)) return designed;
  return std::floor(stored * (b.fs / kStoredRate) + 0.5);
}

}  // namespace

void brass_take_note_delays(Brass& b, int n) {
  // The delays in use and their stored forms are written together, so that a later
  // brass_rebuild_delays finds the same delays again. The length correction is not added here.
  b.tube_delay[n] = b.bore_delay[n];
  b.reg_delay[n] = b.register_delay[n];
  b.int_table(tube_D)[n] = stored_delay(b, b.bore_delay[n]);
  b.int_table(reg_D)[n] = stored_delay(b, b.register_delay[n]);
}

void brass_take_designed_delays(Brass& b) {
  for (int n = 0; n < kNotes; ++n) brass_take_note_delays(b, n);
}

void brass_rebuild_delays(Brass& b) {
  std::vector<int>& lc = b.int_table(length_correction);
  for (int n = 0; n < kNotes; ++n) {
    // The first half of the correction table is the one that counts; the second is made equal to
    // it before any further step moves both.
    lc[n + kNotes] = lc[n];
    // The correction is added in samples of the stored rate, before the comparison with the
    // design. With a stored 46 and a correction of 1 at 96000 Hz, 47 no longer matches a designed
    // 101 and is rescaled to 102.
    const double tube = static_cast<double>(b.int_table(tube_D)[n]) + lc[n];
    b.tube_delay[n] = bounded(delay_in_use(b, tube, b.bore_delay[n]));
    b.reg_delay[n] = bounded(delay_in_use(b, b.int_table(reg_D)[n], b.register_delay[n]));
  }
}

void brass_parameter_changed(ModuleRecord* record, int id, int reason) {
  if (reason != kParameterLoaded && reason != kParameterSet) return;
  Brass& b = brass_of(record);
  // This runs for each loaded parameter, ahead of its own case: a search begun on earlier settings
  // must not land on the loaded ones, and the delays in use are rebuilt from the stored tables.
  if (reason == kParameterLoaded) {
    brass_drop_tuning(record);
    brass_rebuild_delays(b);
  }
  if (dispatch_settings(record, b, id, reason) || dispatch_bore(record, b, id, reason) ||
      dispatch_lip(record, b, id, reason))
    return;
  // These ids are left out on a load, when running their edits would overwrite entries of the
  // per-note tables at the current note.
  if (reason == kParameterSet) dispatch_set_only(b, id, reason);
}

void brass_reset_instrument(ModuleRecord* record) {
  Brass& b = brass_of(record);
  brass_clear_lines(b);
  // The ramp is set to stand still at the present lip length, so that a fade in progress does not
  // go on over the cleared lines.
  b.lip_delay_ramp = {lip_length(b.lip), lip_length(b.lip), 0};
  const std::pair<Param, float> values[] = {{tube_losses_gain, 1.027988f},
                                            {loss_embouchure, 1.048382f},
                                            {embouchure_gain, 1.027988f},
                                            {reed_gain, 2.0f},
                                            {cup_radius, 0.006344f},
                                            {embouchure_radius, 0.00154f},
                                            {embouchure_length, 0.01633f},
                                            {tube_radius, 0.002098f},
                                            {tube_theta_degree, 2.0000238f},
                                            {reed_viscosity, 0.4f},
                                            {reed_flow_inertia, 1.0f},
                                            {reed_opening, 0.4f},
                                            {z_cor, 0.075f}};
  // The values are set here without going through the dispatchers, so everything derived from them
  // has to be recomputed below: the angle, the bore and the lip tables.
  for (const auto& [p, v] : values) {
    b.float_params[p].setValue(v);
    report(record, b, p);
  }
  // This is 2.0000238 degrees in radians, and it has to be in place before the bore is computed.
  b.tube_theta = 0.034907f;
  brass_compute_bore(b);
  for (int n = 0; n < kNotes; ++n) {
    b.int_table(note_corresp_table)[n] = n;
    b.int_table(length_correction)[n] = b.int_table(length_correction)[n + kNotes] = 0;
  }
  const std::pair<Param, float> tables[] = {{freq_shift, 0.0f},  {reed_freq, 3149.6062f},
                                            {reed_deph, 45.0f},  {reed_Q, 0.5f},
                                            {reed_mass, 0.025f}, {baU_pitch, 0.0f}};
  // The per-note tables are filled before the zeta and psi updates that follow, so that these work
  // from the reset values.
  for (const auto& [p, v] : tables) b.float_table(p).assign(kNotes, v);
  brass_update_zeta_table(b);
  brass_update_psi_area_table(b);
  brass_update_psi_mass_table(b);
  brass_fill_level_tables(b);
}

// The worker thread runs this on the scratch instrument, so it may touch nothing but its argument
// and must not report to a record. Anything more it reads has to be added to inputs_of and
// prepare_scratch, and anything more it writes to take_result, or the live instrument will not
// match the search.
void brass_tune_instrument(Brass& b) {
  brass_setup_lip_resonance(b);
  brass_compute_bore(b);
  // take_result tests the same flag: after a piston tuning it leaves baU_pitch and the two level
  // tables of the live instrument as they are.
  if (b.strong_reed_flag == 0)
    brass_tune_by_resonance(b);
  else
    brass_tune_pistons(b);
}

}  // namespace brass
