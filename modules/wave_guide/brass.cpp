// The brass record: its parameter table, creation, the shared tanh table and the state text.
#include "modules/wave_guide/brass.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>

#include "dsp/constants.h"
#include "modular/empty_callbacks.h"
#include "modular/module_factory.h"
#include "modules/wave_guide/brass_record.h"

namespace brass {

namespace {
constexpr int kOnOff = parameter_unit::OnOff;
constexpr int kHz = parameter_unit::Hertz;
constexpr int kPlain = parameter_unit::Number;
// reset_brass finds the values to restore by comparing a row's flags with exactly this
// combination, so a row given one more flag would drop out of the reset.
constexpr int kNeither = kParameterNotLoaded | kParameterNotSaved;
constexpr Kind F = Kind::Float, I = Kind::Int, TF = Kind::FloatTable, TI = Kind::IntTable,
               TN = Kind::LevelTable;
// The value of a line with no state text; the tables write their values, so it serves none now.
constexpr const char* kTablePlaceholder = "0";
}  // namespace

// A row's position is its Param: entry() reads kParamRows[p] directly, so a new row has to stand
// at the place of its enumerator. The id is separate and must be unique, as row_of_id returns the
// first match. After the kind come minimum, maximum, start value, unit and flags. Table rows leave
// the three numbers at 0, since the constructor takes only their id and name.
const ParamRow kParamRows[kParamCount] = {
    {reset_instrument, kBrassResetInstrumentId, "reset_instrument", I, 0, 1, 0, kOnOff, kNeither},
    {tuning_reset, kBrassTuningResetId, "tuning_reset", I, 0, 1, 0, kOnOff, kNeither},
    {tune_instrument, kBrassTuneInstrumentId, "tune_instrument", I, 0, 1, 0, kOnOff, kNeither},
    {dump_instrument, kBrassDumpInstrumentId, "dump_instrument", I, 0, 1, 0, kOnOff, kNeither},
    {impedance, kBrassImpedanceId, "impedance", I, 0, 1, 0, kOnOff, kNeither},
    {corresp_table, kBrassCorrespTableId, "corresp_table", I, 0, 1, 0, kOnOff, kNeither},
    {tube_radius, kBrassTubeRadiusId, "tube_radius", F, 0.001f, 0.05f, 0.007f, kPlain, 0},
    {tube_theta_degree, kBrassTubeThetaId, "tube_theta_degree", F, 0, 5, 0, kPlain, 0},
    {tube_extremity, kBrassTubeExtremityId, "tube_extremity", I, 0, 1, 0, kOnOff, 0},
    {radiation_losses, kBrassRadiationLossesId, "radiation_losses", I, 0, 1, 0, kOnOff, 0},
    {tube_radius_rad, kBrassTubeRadiusRadId, "tube_radius_rad", F, 0, 0.1f, 0.0025f, kPlain, 0},
    {piston, kBrassPistonId, "piston", I, 0, 25, 7, kPlain, 0},
    {pitchbase, kBrassPitchbaseId, "pitchbase", I, 0, 127, 35, kPlain, 0},
    {pitchtrack_wait, kBrassPitchtrackWaitId, "pitchtrack_wait", I, 0, 127, 20, kPlain, 0},
    {tuning_param_first_step, kBrassTuningParamFirstStepId, "tuning_param_first_step", F, 0.001f, 0.2f, 0.01f, kPlain, 0},
    {transient_nb_periods, kBrassTransientNbPeriodsId, "transient_nb_periods", I, 0, 127, 10, kPlain, 0},
    {burger_coef, kBrassBurgerCoefId, "burger_coef", F, 0, 10, 0, kPlain, 0},
    {overblow_note, kBrassOverblowNoteId, "overblow_note", I, 0, 127, 69, kPlain, 0},
    {tube_losses_gain, kBrassTubeLossesGainId, "tube_losses_gain", F, 0.1f, 10, 1, kPlain, 0},
    {embouchure_radius, kBrassEmbouchureRadiusId, "embouchure_radius", F, 0.001f, 0.05f, 0.005f, kPlain, 0},
    {embouchure_length, kBrassEmbouchureLengthId, "embouchure_length", F, 0, 0.1f, 0, kPlain, 0},
    {embouchure_conicity, kBrassEmbouchureConicityId, "embouchure_conicity", F, 0, 20, 0, kPlain, 0},
    {loss_embouchure, kBrassLossEmbouchureId, "loss_embouchure", F, 0.1f, 10, 1, kPlain, 0},
    {breath_sensitivity, kBrassBreathSensitivityId, "breath_sensitivity", F, 0, 3, 0, kPlain, 0},
    {cup_radius, kBrassCupRadiusId, "cup_radius", F, 0, 0.05f, 0.01f, kPlain, 0},
    {embouchure_gain, kBrassEmbouchureGainId, "embouchure_gain", F, 0.1f, 10, 1, kPlain, 0},
    {loss_embouchure_rad, kBrassLossEmbouchureRadId, "loss_embouchure_rad", F, 0, 1, 1, kPlain, 0},
    {localized_variables, kBrassLocalizedId, "localized_variables", I, 0, 1, 0, kOnOff, 0},
    {reed_frequency, kBrassReedFrequencyId, "reed_frequency", F, 0, 4000, 2205.2283f, kHz, kNeither},
    {reed_freq, kBrassReedFreqTableId, "reed_freq", TF, 0, 0, 0, kPlain, 0},
    {frequency_shift, kBrassFrequencyShiftId, "frequency_shift", F, 0, 127, 0, kHz, kNeither},
    {freq_shift, kBrassFreqShiftId, "freq_shift", TF, 0, 0, 0, kPlain, 0},
    {reed_quality_factor, kBrassReedQualityId, "reed_quality_factor", F, 0.01f, 1, 0.228268f, kPlain, kNeither},
    {reed_Q, kBrassReedQId, "reed_Q", TF, 0, 0, 0, kPlain, 0},
    {reed_gain, kBrassReedGainId, "reed_gain", F, -5, 5, 1, kPlain, 0},
    {reed_opening, kBrassReedOpeningId, "reed_opening", F, 0, 1, 0.05f, kPlain, 0},
    {reed_viscosity, kBrassReedViscosityId, "reed_viscosity", F, 0.01f, 1, 0.01f, kPlain, 0},
    {U_a, kBrassUaId, "U_a", F, -5, 5, 0, kPlain, kNeither},
    {reed_baU, kBrassReedBaUId, "reed_baU", TN, 0, 0, 0, kPlain, 0},
    {zeta_tuning, kBrassZetaTuningId, "zeta_tuning", TN, 0, 0, 0, kPlain, 0},
    {reed_flow_inertia, kBrassReedFlowInertiaId, "reed_flow_inertia", F, 0, 10, 0, kPlain, 0},
    {reed_phase_lag, kBrassReedPhaseLagId, "reed_phase_lag", F, 0, 360, 100, kPlain, kNeither},
    {reed_deph, kBrassReedDephId, "reed_deph", TF, 0, 0, 0, kPlain, 0},
    // On, as the mode sign of a new record (-1) has it: a saved record loads that sign back.
    {mode, kBrassModeId, "mode", I, 0, 1, 1, kOnOff, 0},
    {choc, kBrassChocId, "choc", I, 0, 1, 0, kOnOff, 0},
    {tuning_done_led, kBrassTuningDoneLedId, "tuning_done_led", I, 0, 1, 0, kOnOff, kNeither},
    {breath, kBrassBreathId, "breath", I, 0, 1, 0, kOnOff, 0},
    {breath_tune, kBrassBreathTuneId, "breath_tune", I, 0, 1, 0, kOnOff, 0},
    {tuning_variable, kBrassTuningVariableId, "tuning_variable", I, 0, 1, 0, kOnOff, 0},
    {mod_wheel, kBrassModWheelId, "mod_wheel", I, 0, 1, 0, kOnOff, 0},
    {coarse, kBrassCoarseId, "coarse", I, 0, 1, 0, kOnOff, 0},
    {full_range, kBrassFullRangeId, "full_range", I, 0, 1, 0, kOnOff, 0},
    {strong_reed, kBrassStrongReedId, "strong_reed", I, 0, 1, 1, kOnOff, 0},
    {z_cor, kBrassZCorId, "z_cor", F, 0, 2, 0, kPlain, 0},
    {intepolation_time, kBrassInterpolationTimeId, "intepolation_time", F, 1, 200, 10, kPlain, 0},
    {legato_intepolation_time, kBrassLegatoTimeId, "legato_intepolation_time", F, 1, 200, 30, kPlain, 0},
    {attack1_time, kBrassAttack1TimeId, "attack1_time", F, 1, 500, 10, kPlain, 0},
    {attack_mod, kBrassAttackModId, "attack_mod", F, 0, 0.1f, 0, kPlain, 0},
    {attack2_time, kBrassAttack2TimeId, "attack2_time", F, 1, 500, 10, kPlain, 0},
    {sustain_time, kBrassSustainTimeId, "sustain_time", F, 0, 1, 1, kPlain, 0},
    {release_time, kBrassReleaseTimeId, "release_time", F, 1, 500, 10, kPlain, 0},
    {release_time_auto, kBrassReleaseTimeAutoId, "release_time_auto", F, 500, 5000, 1000, kPlain, 0},
    {sustain_time_auto, kBrassSustainTimeAutoId, "sustain_time_auto", F, 500, 5000, 1000, kPlain, 0},
    {hole_closing_time, kBrassHoleClosingTimeId, "hole_closing_time", F, 0, 200, 10, kPlain, 0},
    {reed_slide_time, kBrassReedSlideTimeId, "reed_slide_time", F, 0, 1000, 10, kPlain, 0},
    {noise_gain, kBrassNoiseGainId, "noise_gain", F, 0, 10, 1, kPlain, 0},
    {vibrato_gain_gamma, kBrassVibratoGainGammaId, "vibrato_gain_gamma", F, 0, 5, 1, kPlain, 0},
    {vibrato_gain_zeta, kBrassVibratoGainZetaId, "vibrato_gain_zeta", F, 0, 5, 1, kPlain, 0},
    {noise_color, kBrassNoiseColorId, "noise_color", F, 0.001f, 1, 1, kPlain, 0},
    {reed_H, kBrassReedHId, "reed_H", F, 0, 2, 0.157402f, kPlain, kNeither},
    {reed_height, kBrassReedHeightId, "reed_height", TF, 0, 0, 0, kPlain, 0},
    {reed_W, kBrassReedWId, "reed_W", F, 0, 0.04f, 0.01f, kPlain, kNeither},
    {reed_width, kBrassReedWidthId, "reed_width", TF, 0, 0, 0, kPlain, 0},
    {reed_mu, kBrassReedMuId, "reed_mu", F, 0.001f, 0.1f, 0.0231f, kPlain, kNeither},
    {vel_ref, kBrassVelRefId, "vel_ref", I, 0, 127, 64, kPlain, 0},
    {gamma_ref, kBrassGammaRefId, "gamma_ref", F, 0, 1, 0.75f, kPlain, 0},
    {reed_mass, kBrassReedMassId, "reed_mass", TF, 0, 0, 0, kPlain, 0},
    {vel_ref_tuning, kBrassVelRefTuningId, "vel_ref_tuning", TI, 0, 0, 0, kPlain, 0},
    {tuning_done, kBrassTuningDoneId, "tuning_done", TI, 0, 0, 0, kPlain, 0},
    {gamma_ref_tuning, kBrassGammaRefTuningId, "gamma_ref_tuning", TF, 0, 0, 0, kPlain, 0},
    {baU_pitch, kBrassBaUPitchId, "baU_pitch", TF, 0, 0, 0, kPlain, 0},
    {Psi, kBrassPsiId, "Psi", F, 0, 1000, 0, kPlain, 0},
    {zeta, kBrassZetaId, "zeta", F, 0, 3, 0.211352f, kPlain, 0},
    {gamma_coef, kBrassGammaCoefId, "gamma_coef", TF, 0, 0, 0, kPlain, 0},
    {gamma_selector, kBrassGammaSelectorId, "gamma_selector", F, 0, 2, 1, kPlain, kNeither},
    {gamma_min, kBrassGammaMinId, "gamma_min", TF, 0, 0, 0, kPlain, 0},
    {gamma_min_selector, kBrassGammaMinSelectorId, "gamma_min_selector", F, 0, 2, 0.25f, kPlain, kNeither},
    {gamma_max, kBrassGammaMaxId, "gamma_max", TF, 0, 0, 0, kPlain, 0},
    {gamma_max_selector, kBrassGammaMaxSelectorId, "gamma_max_selector", F, 0, 2, 1.1f, kPlain, kNeither},
    {gamma_meter, kBrassGammaMeterId, "gamma_meter", F, 0, 2, 0, kPlain, kNeither},
    {note_corresp_table, kBrassNoteCorrespTableId, "note_corresp_table", TI, 0, 0, 0, kPlain, 0},
    {note_selector, kBrassNoteSelectorId, "note_selector", I, 0, 127, 0, kPlain, kNeither},
    {pitch_tracking, kBrassPitchTrackingId, "pitch_tracking", I, 0, 1, 0, kOnOff, kNeither},
    {pitch_tracking_bp_Q, kBrassPitchBpQId, "pitch_tracking_bp_Q", F, 0.1f, 3, 0.8f, kPlain, 0},
    {pitch_tracking_bp_width, kBrassPitchBpWidthId, "pitch_tracking_bp_width", F, 1, 2, 1.2f, kPlain, 0},
    {pitch_detected, kBrassPitchDetectedId, "pitch_detected", F, 0.9f, 1.1f, 0, kPlain, 0},
    {correct_pitch, kBrassCorrectPitchId, "correct_pitch", I, 0, 1, 0, kOnOff, 0},
    {length_correction_minus, kBrassLengthMinusId, "length_correction_minus", I, 0, 1, 0, kOnOff, kNeither},
    {length_correction_plus, kBrassLengthPlusId, "length_correction_plus", I, 0, 1, 0, kOnOff, kNeither},
    {length_correction, kBrassLengthCorrectionId, "length_correction", TI, 0, 0, 0, kPlain, 0},
    {tube_D, kBrassTubeDId, "tube_D", TI, 0, 0, 0, kPlain, 0},
    {reg_D, kBrassRegDId, "reg_D", TI, 0, 0, 0, kPlain, 0},
    {transient_filter, kBrassTransientFilterId, "transient_filter", I, 0, 1, 0, kOnOff, 0},
    {tr_filter_Q, kBrassTrFilterQId, "tr_filter_Q", F, 0, 128, 50, kPlain, 0},
    {tuning_switch, kBrassTuningSwitchId, "tuning_switch", I, 0, 1, 0, kOnOff, 0},
    {ap, kBrassApId, "ap", F, 0, 1, 0, kPlain, 0},
    {register_hole, kBrassRegisterHoleId, "register_hole", F, 0, 1, 0.86f, kPlain, 0},
};

// Ids are not positions in the table, so this searches it row by row. The answer is null for an id
// without a row, which callers have to check.
const ParamRow* row_of_id(int id) {
  for (const ParamRow& row : kParamRows)
    if (row.id == id) return &row;
  return nullptr;
}

// Gives the delay lines and note tables their full size before anything fills them. The later
// assign(kNotes) calls therefore reuse the same storage, and a pointer into a table, such as the
// one init_state puts into value_ramp, stays valid across them.
Brass::Brass()
    : pressure_line(kLine),
      flow_line(kLine),
      lip_line(kLine),
      fundamental_line(kLine),
      spare_lines{std::vector<double>(kLine), std::vector<double>(kLine),
                  std::vector<double>(kLine), std::vector<double>(kLine)},
      bore_delay(kNotes),
      register_delay(kNotes),
      tube_delay(kNotes),
      reg_delay(kNotes),
      tube_length(kNotes),
      filters(kNotes),
      rad_a(kNotes),
      rad_b(kNotes),
      zeta_table(kNotes),
      psi_area_table(kNotes),
      psi_mass_table(kNotes),
      note_frequency(kNotes),
      note_period(kNotes),
      tuning_lip(kLipTerms) {
  for (const ParamRow& row : kParamRows) {
    // length_correction has twice as many elements as there are notes; every other table has one
    // per note.
    const int size = row.param == length_correction ? 2 * kNotes : kNotes;
    switch (row.kind) {
      case Kind::Float:
        float_params[row.param].init(row.id, row.min, row.max, row.value, row.name, row.unit);
        break;
      case Kind::Int:
        int_params[row.param].init(row.id, row.min, row.max, row.value, row.name, row.unit);
        break;
      case Kind::FloatTable: float_tables[row.param].elements.assign(size, 0.0f); break;
      case Kind::IntTable: int_tables[row.param].elements.assign(size, 0); break;
      case Kind::LevelTable:
        level_tables[row.param].elements.assign(size, t_note_vel_control{});
        break;
    }
    // Only table kinds get past this line, which is what makes the cast below valid. Float and Int
    // entries already got their id and name from init.
    if (row.kind == Kind::Float || row.kind == Kind::Int) continue;
    ValuelessParameter& table = static_cast<ValuelessParameter&>(entry(row.param));
    table.id = row.id;
    table.name = row.name;
  }
}

// The row decides which storage to use, and each storage is indexed by the same Param. Asking for
// p is therefore enough, whatever its kind, and code can walk all the rows without caring which
// are tables.
Parameter& Brass::entry(Param p) {
  switch (kParamRows[p].kind) {
    case Kind::Float: return float_params[p];
    case Kind::Int: return int_params[p];
    case Kind::FloatTable: return float_tables[p];
    case Kind::IntTable: return int_tables[p];
    // Leaves the switch so that the function ends in a return on every path.
    case Kind::LevelTable: break;
  }
  return level_tables[p];
}

// Entry i holds tanh(i / kTanhScale), so the table covers arguments from 0 upwards and a negative
// one needs the symmetry tanh(-x) = -tanh(x). It is a local static: the first call builds it,
// concurrent first calls wait for that one build, and all records share the result.
const double* brass_tanh_table() {
  static const std::unique_ptr<double[]> table = [] {
    std::unique_ptr<double[]> t(new double[kTanhSize]);
    for (int i = 0; i < kTanhSize; ++i) t[i] = std::tanh(i / kTanhScale);
    return t;
  }();
  return table.get();
}

// Creation calls this so that the allocation and the tanh calls are done before a record can
// process sound.
void brass_tanh_prepare() { brass_tanh_table(); }

namespace {

// Turns a parameter in milliseconds into whole frames, rounded down: 2.5 ms at 44100 Hz is 110.25,
// so 110.
double frames_of(const Brass& b, Param p) { return std::floor(0.001 * b.fs * b.float_value(p)); }

// A time in whole samples, at least one so that its reciprocal stays finite.
void set_time(const Brass& b, Param p, int& samples, double& inverse) {
  samples = std::max(1, static_cast<int>(frames_of(b, p)));
  inverse = 1.0 / samples;
}

// Sets what follows from the rates and parameters, for a new record and for a reset alike. It
// needs fs and creation_rate set beforehand and the parameters at their wanted values, because it
// reads both and checks neither.
void init_state(Brass& b) {
  b.fs_half = b.fs / 2;
  b.fs_low = b.fs * 6.104260774020266e-5;
  b.lip_w = 2 * kPi * b.float_value(reed_frequency);
  // From their parameters, so that a reset keeps the cross-fade times a record was given.
  b.hole_step = 1.0 / (frames_of(b, hole_closing_time) + 1);
  // The added 1 keeps the step finite for a time of 0, where it becomes 1 and the fade is over in
  // one frame. The default 10 ms at 44100 Hz is 441 frames and gives 1 / 442.
  b.slide_step = 1.0 / (frames_of(b, reed_slide_time) + 1);
  // The step shrinks as the rate grows, 0.001 at 44100 Hz and 0.0005 at 88200 Hz, so a fade
  // advanced once per frame lasts equally long at both.
  b.phase_step = 44.1 / b.creation_rate;
  // The ramp and the tuned pointer hold addresses inside this record, of the baU_pitch elements
  // and of ua_value. The record must stay where it is, and the table must not be given a new size
  // without setting the ramp again.
  b.value_ramp = {b.float_table(baU_pitch).data(), &b.ua_value, 0, 0};
  b.tuned = &b.ua_value;
  // The parameter's value, which its saved line loads back.
  b.zeta_value = b.float_value(zeta);
  brass_update_times(b);
}

// Fills the tables of a new record. The order matters: init_state must have run, the lip has to be
// set up before it is copied, and the derived tables are computed between two fills of their
// sources. A reset doesn't come here, so it keeps tables that were loaded or tuned since.
void fill_note_tables(Brass& b) {
  for (int n = 0; n < kNotes; ++n) {
    // Equal temperament around note 69: the factor is ln(2) / 12, so note 81 gets exp(0.693) = 2
    // times the reference pitch and note 57 half of it.
    b.note_frequency[n] = kReferencePitch * std::exp((n - 69) * 0.057762265);
    b.note_period[n] = 1 / b.note_frequency[n];
  }
  brass_compute_bore(b);
  brass_take_designed_delays(b);
  brass_setup_lip_resonance(b);
  // Current and previous lip start out equal, so a fade between them changes nothing.
  b.lip_previous = b.lip;
  brass_clear_state(b);
  brass_design_pitch_band_pass(b);
  brass_design_transient_filters(b);
  // These first values come from the parameters and are the ones in place while the derived tables
  // below are computed. Four of the tables, reed_mass, reed_freq, reed_height and reed_width, are
  // filled again with constants afterwards.
  const std::pair<Param, Param> from_parameter[] = {
      {reed_mass, reed_mu},           {gamma_ref_tuning, gamma_ref},
      {reed_freq, reed_frequency},    {reed_height, reed_H},
      {reed_width, reed_W},           {gamma_min, gamma_min_selector},
      {gamma_max, gamma_max_selector}};
  for (const auto& [table, parameter] : from_parameter)
    b.float_table(table).assign(kNotes, b.float_value(parameter));
  b.int_table(vel_ref_tuning).assign(kNotes, b.int_value(vel_ref));
  b.float_table(baU_pitch).assign(kNotes, 0.0f);
  b.int_table(tuning_done).assign(kNotes, 1);
  // Has to come before brass_fill_level_tables, which copies zeta_table into every velocity of a
  // note.
  brass_update_zeta_table(b);
  brass_update_psi_mass_table(b);
  brass_update_psi_area_table(b);
  brass_fill_level_tables(b);
  // The values the notes start with. reed_freq, for example, held 2205.2283 from its parameter
  // during the updates above and holds 649.2283 from here on, so moving this fill up would give
  // those updates other input.
  const std::pair<Param, float> constants[] = {
      {gamma_coef, 1.0f},  {freq_shift, 0.0f},   {reed_freq, 649.2283f}, {reed_deph, 100.0f},
      {reed_Q, 0.228268f}, {reed_mass, 0.0231f}, {reed_height, 0.15f},   {reed_width, 0.01f}};
  for (const auto& [table, value] : constants) b.float_table(table).assign(kNotes, value);
  // Each note starts out mapped to itself.
  for (int n = 0; n < kNotes; ++n) b.int_table(note_corresp_table)[n] = n;
}

int save_brass(ModuleRecord* record, std::ostream& stream, const char* indentation) {
  return module_save_state_paired(record, stream, indentation, kTablePlaceholder);
}

// The lip's frequency at rest is not in the text. A frequency shift is the one edit that retunes
// it to the current note's lip frequency while leaving the parameter it was made from, so a text
// that holds a shift for the current note starts its record from that note's lip, as the record
// it was saved from sounded; any other text keeps the lip a new record has.
void take_frequency_shift(Brass& b) {
  // Depends on current_note, the two flags and the tables, so it has to run after they are loaded
  // or reset. After a reset current_note is 60, and the shift tested is that of note 60.
  if (b.coarse_flag == 0.0 && b.strong_reed_flag &&
      b.float_table(freq_shift)[b.current_note] != 0.0f)
    brass_retune_lip(b, b.float_table(reed_freq)[b.current_note]);
}

// The lip as a record made with the current settings and loaded has it.
void rest_lip(Brass& b) {
  b.lip_w = 2 * kPi * b.float_value(reed_frequency);
  // Works from the lip_w set just above; the copy to lip_previous then has to follow, or a fade
  // would start from the old lip.
  brass_setup_lip_resonance(b);
  b.lip_previous = b.lip;
  b.phase_fade = b.slide_fade = 1;
  // Comes last because it retunes the lip: done earlier, the setup above would replace its result.
  take_frequency_shift(b);
}

// A reset brings the voice to rest as a new record given the same settings and tables: no note,
// envelope, correction, wheel takeover or glide goes on, and the breath noise starts its sequence
// again, as every record's noise does.
void reset_brass(ModuleRecord* record) {
  Brass& b = brass_of(record);
  // The values a note shows (its lip, its dynamics) are neither saved nor loaded: as made.
  for (const ParamRow& row : kParamRows)
    if (row.flags == kNeither && row.unit != kOnOff) b.entry(row.param).setValue(row.value);
  // Middle C stands in for the last note until one is played; take_frequency_shift, called through
  // rest_lip below, looks up its tables at this note.
  b.current_note = b.last_midi = b.previous_note = b.previous_midi = 60;
  b.gamma_level = b.gamma_target = b.gamma_step = 0;
  b.zeta_target = b.zeta_step = 0;
  b.ua_value = 0;
  b.envelope_state = kRelease;
  b.sustain_counter = b.retrigger = 0;
  b.next_target = 0;
  b.dynamic_index = 64;
  b.release_length = 1;
  b.gate_previous = 0;
  b.note_active = b.silence_counter = 0;
  b.bend = 0;
  b.bend_waits = b.note_frames = 0;
  b.wheel_state = kWheelNormal;
  b.first_move = 0;
  b.takeover_state = kWheelBelow;
  b.wheel_index = 0;
  b.wheel_last = 0;
  b.e_new = b.e_old = 1;
  b.ratio = 1;
  b.pitch_valid = b.crossings = b.ready = 0;
  b.verdict = kNoVerdict;
  b.wait_length = b.wait_done = b.first_step = 0;
  b.step_sign = 1;
  b.window_lo = -3.5;
  b.window_hi = 3.5;
  b.tuning_step = kTuningIdle;
  b.ramp_mode = kRampMovesZeta;
  b.row = nullptr;
  b.settle_timer = 0;
  b.settled = 0;
  b.white_previous = b.no1 = b.no2 = 0;
  b.noise_phase = b.noise_older = b.noise_newer = 0;
  b.breath_read1 = b.breath_read2 = 0;
  b.noise_known = false;
  b.vib_gamma = b.vib_zeta = 1;
  b.lines_cleared = 0;
  // Must follow the loop that restores the unsaved values, since it reads reed_frequency for the
  // lip. It also takes zeta_value from its parameter, which is saved and therefore keeps its
  // setting through a reset.
  init_state(b);
  rest_lip(b);
  // Clears the running state after the lip is in place, the same order as in fill_note_tables.
  brass_clear_state(b);
  b.write_index = 0;
  b.breath_source.restart();
}

void set_brass_rate(ModuleRecord* record, int rate) {
  // Only creation_rate is stored. init_state reads it for phase_step, so that step follows at the
  // next reset, while fs and the times counted from it are not touched here.
  brass_of(record).creation_rate = static_cast<float>(rate);
}

}  // namespace

// Recomputes every time from its parameter and fs and keeps nothing of the old values, so it can
// be called again after any change. The set_time calls hold each length to at least one sample and
// store its reciprocal.
void brass_update_times(Brass& b) {
  set_time(b, intepolation_time, b.t_interp, b.inv_interp);
  set_time(b, legato_intepolation_time, b.t_legato, b.inv_legato);
  set_time(b, attack1_time, b.t_attack1, b.inv_attack1);
  set_time(b, attack2_time, b.t_attack2, b.inv_attack2);
  set_time(b, release_time, b.t_release, b.inv_release);
  set_time(b, release_time_auto, b.t_release_auto, b.inv_release_auto);
  // Only the length is kept, without a reciprocal, so it needs no lower limit of one sample.
  b.t_sustain_auto = static_cast<int>(frames_of(b, sustain_time_auto));
  brass_set_sustain(b);
}

// A sustain time of 0 would make the attack's aim infinite; the aim is held to gamma_max anyway.
void brass_set_sustain(Brass& b) {
  const float s = b.float_value(sustain_time);
  // The parameter runs from 0 to 1, so the factor is at least 1: a sustain of 0.5 gives 2 and one
  // of 0.25 gives 4.
  b.sustain_inv = s > 0 ? 1.0 / s : 1e6;
}

// Makes both level tables flat over velocity: each of a note's kNotes levels gets that note's
// zeta_table value in zeta_tuning and 0 in reed_baU. Whatever was stored for single velocities is
// overwritten, so this belongs to creation, before any state is loaded.
void brass_fill_level_tables(Brass& b) {
  for (int n = 0; n < kNotes; ++n)
    for (int v = 0; v < kNotes; ++v) {
      b.level_table(zeta_tuning)[n].level[v] = b.zeta_table[n];
      b.level_table(reed_baU)[n].level[v] = 0;
    }
}

int load_brass(ModuleRecord* record, std::istream& stream) {
  // The text has to be read first, because the shift, the flags and the lip frequencies tested
  // next come from it. The retuning is tried whatever the answer is, and the answer is passed on
  // unchanged.
  const int answer = module_load_state_paired(record, stream);
  take_frequency_shift(brass_of(record));
  return answer;
}

}  // namespace brass

using namespace brass;

// Builds a playable record from its creation text, or returns null if the text can't be parsed or
// the record can't be made. The steps depend on each other: the rates come first, then init_state,
// then the note tables, and the parameters are registered once their storage is filled.
ModuleRecord* create_brass(const char* creation_text) {
  CreationHead head;
  // Checked before anything is allocated, so a bad text leaves nothing to release.
  if (!parse_creation_head(creation_text, head)) return nullptr;
  brass_tanh_prepare();
  t_brass* record = create_module_record<t_brass>(7, 2);
  if (!record) return nullptr;
  Brass& b = record->b;
  b.creation_rate = head.rate;
  // Both rates start equal; a later set_sampling_rate call changes only creation_rate.
  b.fs = head.rate;
  b.inv_fs = 1 / b.fs;
  init_state(b);
  fill_note_tables(b);
  // The record does its work by whole blocks in brass_process, so the per-tick callback is an
  // empty one.
  record->tick = tick_nothing;
  record->process = brass_process;
  record->parameter_changed = brass_parameter_changed;
  record->set_sampling_rate = set_brass_rate;
  record->reset = reset_brass;
  record->save_state = save_brass;
  record->load_state = load_brass;
  module_set_names(record, "brass", head.name);
  for (const ParamRow& row : kParamRows) {
    // Registers the entries in the order of the rows, by their addresses inside the record. Table
    // kinds get the table text flag added here instead of in each row, which leaves their row
    // flags at 0 and so keeps them out of the value restore in reset_brass.
    const bool table = row.kind != Kind::Float && row.kind != Kind::Int;
    module_add_parameter(record, &b.entry(row.param), row.flags | (table ? kParameterTableText : 0));
  }
  // The meter shows the measured ratio, 1 until a note has been measured.
  b.float_params[pitch_detected].setValue(1.0f);
  return record;
}
