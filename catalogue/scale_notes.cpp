// The parameters a module takes on one scale only, or stores without hearing, and the rows that
// change nothing on their own, by type key: one row each, a '*' naming every parameter that
// matches with any run of characters in its place.
#include "catalogue/scale_notes.h"

#include <cstring>

namespace {

// A bit set, so that one row can cover both scales: kNeither is 1 | 2. As the value of `ignored`,
// a name states the scale on which setting does nothing. A row marked kPhysicalOnly is therefore
// one whose physical value is ignored, and its text tells the user to send MIDI steps.
enum Scales { kPhysicalOnly = 1, kMidiOnly = 2, kNeither = 3 };

// One row of the table that both parameter_scale_note and parameter_scale_notes_text read. The
// strings are literals, so pointers to them stay valid for the whole run.
struct ScaleNote {
  // Compared whole and with regard to case; a '*' has no special meaning here, only in the
  // parameter.
  const char* key;
  // A pattern for names(), with one '*' at most. The listing prints it as it stands, star
  // included.
  const char* parameter;
  Scales ignored;  // the scales a value set on is taken and changes nothing
  // Starts in lower case and has no full stop, because parameter_scale_notes_text puts it in the
  // middle of a sentence and adds the ending.
  const char* text;
};

// Goes with rows marked kPhysicalOnly: the physical scale is the ignored one, so the advice names
// the other.
constexpr const char* kMidiStepsOnly = "takes MIDI steps only; use scale = 'midi' "
                                       "(g.setOldSchoolValue)";
// The counterpart, for rows marked kMidiOnly. The constant's name speaks of the scale that works,
// while the mark in the row names the scale that does not.
constexpr const char* kPhysicalOnlyText = "takes its physical value only; use scale = 'physical' "
                                          "(g.setInternalValue)";

// parameter_scale_note returns the first row that fits, and the listing prints a type's rows in
// this order. No two rows of one type match the same parameter at present; if a wider pattern is
// added, the narrower row has to stand above it.
const ScaleNote kNotes[] = {
    {"electric_guitar_string", "semitone_offset", kMidiOnly,
     "is the open string of the creation text: a physical value (semitones) sets it and resets "
     "the string; a MIDI step does nothing"},
    {"guitar_soundboard", "__body_amp_*", kMidiOnly, kPhysicalOnlyText},
    {"guitar_string", "__body_filter_*", kMidiOnly, kPhysicalOnlyText},
    {"guitar_string", "body_Q", kNeither,
     "is kept and saved but not heard: the body peaks' qualities are __body_filter_Q_1 and _2"},
    {"guitar_string", "body_attenuation_dB", kNeither,
     "is kept and saved but not heard: the body peaks' levels are __body_filter_amp_1 and _2"},
    {"guitar_string", "semitone_offset", kMidiOnly,
     "is the open string of the creation text: a physical value (semitones) sets it and resets "
     "the string; a MIDI step does nothing"},
    {"soundboard", "stereo", kPhysicalOnly, kMidiStepsOnly},
    {"stereo_audio_out", "on", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "delay", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "dry", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "wet", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_chorus", "alt_tempo", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_chorus", "mix", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_lfo", "once", kPhysicalOnly, kMidiStepsOnly},
};

// A row and what it waits for; the note reads on from the row's name. An empty row stands for
// every row of the type without a name, and its note names them by id.
struct QuietRow {
  // Compared whole with the type key. The two readers of the table pass over a row whose key is
  // empty.
  const char* key;
  // A pattern for names(), as in ScaleNote. quiet_row_lead looks at its first character to choose
  // between the quoted name and the heading for unnamed rows.
  const char* row;
  // Begins with a verb in lower case and ends without a full stop: quiet_row_notes_text sets the
  // name before it and the stop after it, while quiet_row_note returns it bare.
  const char* text;
};

// Used for four rows each of mv_mallet and zub_mallet. If one of the two starts to read such a
// parameter, it needs a text of its own.
constexpr const char* kMalletUnread = "does nothing: it is kept and saved, and the strike reads "
                                     "it nowhere (the pulse and the noise filter have one shape)";
// The text for the "*_b" row of zub_resonator. The manual ratios of body b need type_b 258 as
// well, so they have a row of their own above that one.
constexpr const char* kBodyB = "acts only where topologie plays body b (311 b alone, 312 "
                               "parallel, 313 coupled); at 310, the default, body a plays alone";
// For types whose input 1 takes a clock: saffrel_tremolo, tremolo_with_wave_mix and wah. The plain
// tremolo has no clock input and so gets a different text for the same parameter. At 240 pulses a
// quarter note, a 4/4 bar is 960 pulses.
constexpr const char* kSyncClock = "acts only with a sync clock (240 pulses a quarter note) on "
                                   "input 1: at 0 the wave runs free at speed";

// One "manual_f*" row covers the four ratios of a type. mv_resonator and mv_reso_ks share the
// wording, so the type number has to hold for both.
constexpr const char* kMvManual = "acts only with type 8: the ratios of the four modes to the "
                                  "pitch";
// Covers every "tube_*" parameter of mv_resonator and mv_reso_ks. Types 6 and 7 differ in the
// closed or open end, and the rows act with either.
constexpr const char* kMvTube = "acts only with type 6 or 7 (a closed or an open tube)";
// Types 4 and 5 are the two bodies with a surface, so a ratio has something to shape there; with
// the others the value is taken without effect.
constexpr const char* kMvRatio = "acts only with type 4 or 5 (a membrane or a plate), which it "
                                 "shapes";
// Two rows wait for each other here: list_r_x needs mono_stero at 1, and mono_stero is heard only
// where list_r_x differs from list_l_x. As both positions default to 0.5, changing one of the two
// parameters alone gives no audible difference.
constexpr const char* kMvRight = "acts only with mono_stero 1: else both outputs hear list_l_x";

// Stands for the "*_freq" and "*_Q" rows of corvello_equalizer and zub_equalizer. With a gain of 0
// dB a band is flat, so moving its frequency or quality changes nothing until the gain is moved
// too.
constexpr const char* kEqBand = "acts only with its band's gain away from 0 dB (every gain is 0 "
                                "by default)";
// For rms_on and soft_knee_on in the two equalisers. The compressors have rows with the same names
// that do act, under kCompressing, so the texts must not be merged by row name.
constexpr const char* kEqUnread = "does nothing: it is kept and saved, and the equaliser reads "
                                  "it nowhere";
// With all gains at their default of 0 dB, on and off sound alike; the switch can be heard once
// one band is raised or cut.
constexpr const char* kEqOnOff = "acts only with a band's gain away from 0 dB: flat, the "
                                 "equaliser passes its input either way";
// Covers zub_compressor and zub_st_compressor; the stereo one also lists on_off here. A ratio of 1
// leaves each level as it is, so the threshold, the times and the detector settings have nothing
// to work on.
constexpr const char* kCompressing = "acts only with ratio above 1: at 1, the default, nothing is "
                                     "compressed";

// Only for bands 1 and 6, whose first types, 2 and 4, are not among the types with a gain (1, 3
// and 5). Bands 2 to 5 start as peaks, so their gain waits for the on switch instead, under
// kBigEqBand.
constexpr const char* kBigEqGain = "acts only with its band's type 1, 3 or 5 (a low shelf, a "
                                   "peak, a high shelf): band 1 is a high-pass (2) at first, band "
                                   "6 a low-pass (4)";
// For the on switches of bands 2 to 5. Together with kBigEqBand it describes a pair: the switch
// needs a band that is not flat, and the band's other settings need the switch.
constexpr const char* kBigEqOn = "acts only with its band's gain away from 0 dB or its type "
                                 "other than a peak (3, the default): a flat peak passes the input";
// Attached to "flt2_*" to "flt5_*", patterns that match the "_on" rows as well. The "_on" row of
// each band therefore stands before its pattern, otherwise the switch would be described as
// waiting for itself.
constexpr const char* kBigEqBand = "acts only with its band's on switch at 1 (bands 2 to 5 are "
                                   "off at first)";

// Shared by the three guitar strings. The impulse of type 0 has no stiffness, damping or speed to
// set, so all these rows are silent until plectrum_type is changed.
constexpr const char* kPlectrum = "acts only with plectrum_type 1 to 3: type 0, the default, "
                                  "plucks with an impulse";
// For the four voltage-controlled filters with a second modulation amount. While that amount is 0,
// turning the modulation round leaves it at zero.
constexpr const char* kInverter = "acts only with Mod #2 above 0 (0 by default): it turns input "
                                  "3's modulation round";

// Used by guitar_string and guitar_string_tx3. It can only raise, because the two parameters it
// shifts already stand at their least by default. electric_guitar_string has its own text, since
// the offset moves plectrum_speed_mod there too.
constexpr const char* kVelocityModOffset =
    "acts only with plectrum_type 1 to 3, and only upward: it raises plectrum_stiffness_mod and "
    "plectrum_damping_mod (0, their least, by default) on their MIDI scale, which only those types "
    "read (the hammer-on reads ham_amplitude_mod's own value)";
// Describes a default rather than a condition. The scale runs backwards, so someone who sends step
// 0 to get no loss gets the largest, 32, and step 127 gives the smallest, 0.05.
constexpr const char* kTurnedLoss =
    "stands at MIDI step 127 by default, not 0: its messages turn the MIDI scale over (a larger "
    "step the less loss), so step 127 is its default 0.05 and step 0 is 32";
// Distinguishes two ways of lifting the left hand on the three guitar strings. With the fret
// unchanged the note fades over muting_time; when the fret moves along with the lift,
// switching_time applies and this parameter is not used.
constexpr const char* kMutingTime =
    "acts only where input 2 (the left hand) falls below 0.1 while input 5 (the fret) holds "
    "still: a lift that comes with a fret change mutes in switching_time instead";
// For tremolo and saffrel_tremolo, where wave_type alone decides the value. The text sends the
// reader to the type in which the mix can be set.
constexpr const char* kFollowedMix = "is a read-out here: it follows wave_type (0 at Triangular, 1 "
                                     "at Rhodes) and takes no value; tremolo_with_wave_mix takes "
                                     "one and blends the two waves";
// Kept for states saved with a rate in Hz. The three tremolos that have this row turn it into
// speed on loading, so writing to it does not change the rate.
constexpr const char* kOlderRate = "is a read-out: the rate in Hz a state saved before speed "
                                   "existed gives, turned into speed when such a state loads; "
                                   "set speed instead";
// An unconnected input counts as below 0.1, so a string with nothing on input 1 is palm-muted and
// the "pm_*" rows do act; they fall silent once a high gate is connected.
constexpr const char* kPalmMute = "acts only while the string is palm-muted: input 1 (the palm "
                                  "gate) below 0.1, as it is unconnected, while a note rings";
// A rise of the trigger on a resting string is not a hammer-on, so the "ham_*" rows need a note
// that already sounds.
constexpr const char* kHammerOn = "acts only on a hammer-on: a rise of input 4 (the left hand's "
                                  "trigger) while the string sounds";
// For the damper's mass, stiffness and velocity tracking. The ids are given because some rows of
// string_machine have no name and can be addressed only by number.
constexpr const char* kDamperOn = "acts only with damper_on (id 44) at 1 (0 by default)";
// Adds a second condition to kDamperOn for the two position rows. At 0.5 the damper is already at
// the limit of its travel, so tracking that pushes it outward has no effect and only movement
// inward can be heard.
constexpr const char* kDamperReach =
    "acts only with damper_on (id 44) at 1 (0 by default), and only where it draws the damper in: "
    "at the default position (id 100, 0.5) the damper sits at the string's middle, the farthest "
    "it goes, so it needs a position below 0.5, its _inv set (the next id) or a note below middle "
    "C";
// For the four parameters of the second coil. Values sent while the neck plays alone make no
// difference to the sound until the switch goes to 1 or 2.
constexpr const char* kBridgePickup = "acts only with switch 1 (Both) or 2 (Bridge): at 0 (Neck), "
                                      "the default, the neck pickup plays alone";
// The finger's mass matters only where a finger ends the string, which the default open
// termination leaves out.
constexpr const char* kTerminationOn = "acts only with termination_on (id 63) at 1 (0 by "
                                       "default), where a finger stops the string on a fret";

// Under "*_inv" in vn_amp and vn_amp_qm2. The row amp_mod_env_inv matches the same pattern but
// does nothing at all, so it stands above it with kAmpEnvInv. The note names no amount, because
// one text serves every inversion: taking "_inv" off the row's name gives the amount.
constexpr const char* kAmountInv = "acts only with its amount (the row of its name without "
                                   "_inv) above 0 (0 by default) and a signal on that amount's "
                                   "input: it turns that modulation round";
// Has to be found before the "*_inv" row of the same type, which would promise an effect that this
// parameter does not have.
constexpr const char* kAmpEnvInv = "does nothing: it is kept and saved, and inverts nothing";

// All three conditions must hold, and by default none of them does: the LFO is external and both
// modulation and depth are 0. Changing one or two of them still leaves speed and sync_index
// without effect.
constexpr const char* kPhaserLfo = "acts only with the phaser's own LFO (external_lfo 0; 1 by "
                                   "default), modulation above 0 and depth above 0 (both 0 by "
                                   "default: at depth 0 only the dry input passes)";

// The manual object sounds quality + 1 of its modes for quality 1 to 3, else its first alone.
constexpr const char* kManualSecond = "acts only with type_a 58 (manual) and quality_a 1 to 3 (0 "
                                      "by default, which sounds the first mode alone): the "
                                      "ratio of its second mode to the pitch";
// By the rule above, quality_a 2 sounds three modes and 3 sounds four, so the third ratio is heard
// in those two cases.
constexpr const char* kManualThird = "acts only with type_a 58 (manual) and quality_a 2 or 3 (0 "
                                     "by default): the ratio of its third mode to the pitch";
// Four modes sound at quality_a 3 alone, as 3 + 1 = 4.
constexpr const char* kManualFourth = "acts only with type_a 58 (manual) and quality_a 3 (0 by "
                                      "default): the ratio of its fourth mode to the pitch";

// Shorter than kPhaserLfo, since here the source of the sweep is the one condition; modulation and
// depth are not named.
constexpr const char* kSyncPhaserLfo = "acts only with its own LFO (external_lfo 0; 1 by "
                                       "default, the sweep on input 4)";

// For the filter settings of mallet_noise_source that act with each of the four filter types.
// FilterWidth is not among them, as it needs type 4, and so has a narrower text of its own.
constexpr const char* kNoiseFilter = "acts only with FilterType 1 to 4: at 0, the default, the "
                                     "noise passes unfiltered";
// The two ways out are alternatives: a band with a gain needs one other than 0 dB, while a
// low-pass, band-pass or high-pass changes the sound at 0 dB as well.
constexpr const char* kFlatBand = "acts only with dbgain away from 0 dB (its default) or a type "
                                  "without a gain (Lowpass, Bandpass, Highpass): a flat band "
                                  "passes the input";

// For wah and the two auto-wahs. The filter at selector 0 works out its own quality, so resonance
// is ignored there.
constexpr const char* kWahQ = "acts only with filter_selector 1 to 4, whose Q it is: the default "
                              "0 sets its own Q by its frequency";
// Oversampling matters only to a curve that bends the signal; a straight line gives the same
// output with or without it.
constexpr const char* kLinearShape = "acts only with a shape other than 0 (Nothing, the default, "
                                     "a straight line)";

// A trigger and not a state: sending the value strikes, and nothing remains set that a later start
// could play. A script has to send it after the module has started.
constexpr const char* kStrikeMessage = "acts only when sent to a running module: any value but 0 "
                                       "strikes once, as a rise at input 1 does (one that comes "
                                       "before the module starts is dropped at its reset)";
// Balance and stiffness shape a noise whose strength is 0 by default, so the strength has to be
// raised first.
constexpr const char* kPianoDamper = "acts only with noise_damper_strength_param above 0: at 0, "
                                     "the default, the felt damper makes no noise";
// The time and the amount's modulation describe an envelope of no height until pitch_env_amount is
// changed, in either direction.
constexpr const char* kKaspinPitchEnvelope = "acts only with pitch_env_amount away from 0: at 0, "
                                             "the default, there is no pitch envelope";
// The words "the note below" refer to a further note on the data buffer, so this text relies on
// being shown above it. It serves both MIDI file players.
constexpr const char* kNoSong = "acts only while a MIDI file plays (one given with "
                                "g.setCapability(name, 'data_buffer', ...), as the note below "
                                "says): with none loaded nothing plays";
// Explains rows that appear in the list of magic_eq although the module has no parameter behind
// them; sending a value there reaches nothing.
constexpr const char* kEqBandRow = "does nothing: magic_eq lists eq_band's rows beside its own, "
                                   "and has no parameter of this id";
// Stronger than the conditional texts: no setting of another parameter makes these brass rows act.
constexpr const char* kBrassUnread = "does nothing: it is kept, and no part of the module reads it";
// These brass rows hold one value per note, so a single number cannot fill them. The text points
// to the two ways they do change, the tunings and the per-note edits.
constexpr const char* kBrassTable = "is a per-note table, kept in the state text and written by the "
                                    "tunings and the per-note edits: a single value sets nothing";
// For read-outs such as gamma_meter and pitch_detected. The voice writes them while it plays, so
// whatever a script puts there is replaced.
constexpr const char* kBrassShown = "shows what the voice measures or holds, written as it plays: "
                                    "a value set is overwritten before it is heard";
// With a length of 0 there is no mouthpiece for the radius, the conicity or the losses to apply
// to. localized_variables also needs loss_embouchure_rad below 1 and so spells out both
// conditions.
constexpr const char* kBrassMouthpiece = "acts only with a mouthpiece: embouchure_length above 0 "
                                         "(0 by default, no mouthpiece)";
// Both parts are needed: the switch turned on and a note held long enough to be in its sustain.
constexpr const char* kBrassCorrection = "acts only with correct_pitch 1 (0 by default), on a "
                                         "sustained note";
// These values are stored when set but take effect at the next run that tune_instrument starts, so
// they have to be sent before it.
constexpr const char* kBrassTuningRun = "is read only by the tuning run that tune_instrument "
                                        "starts";
// The limit of 21 samples is about 0.5 ms at 44100 Hz and divides attacks from legato notes.
// kBrassLegato states the other side of the same limit, and the sustain_time row refers to this
// text by the name attack1_time, so the three have to be changed together.
constexpr const char* kBrassAttack = "acts only on a note that attacks: one that starts after a "
                                     "silence of 21 samples or more, or with the mod_wheel switch "
                                     "on; a gate that rises within 21 samples of a reset "
                                     "glides in as a legato, over legato_intepolation_time";
// The complement of kBrassAttack: a note whose gate returns within 21 samples glides, a later one
// attacks. The spelling of the parameter names here follows the rows, so that a reader can find
// them.
constexpr const char* kBrassLegato =
    "acts only on a legato note, with the mod_wheel switch off: one whose gate rises again "
    "before the release of the note before it has been silent for 21 samples (and one whose "
    "gate rises within 21 samples of a reset); its level and zeta glide to the new note's over "
    "it, where a note after a longer silence attacks over attack1_time and attack2_time";
// For adar and vadar. A gate shorter than the attack never reaches the point where the two modes
// part, so both sound the same with it.
constexpr const char* kAdarMode = "acts only while the gate stays high past the attack (0.1 s by "
                                  "default): 0 holds the peak until the gate falls (AR), any other "
                                  "value (1, the default) falls from the peak at once (AD)";
// A proxy has no sound of its own; until it is bound, its value and input factor have nowhere to
// go.
constexpr const char* kProxyUnbound = "acts only once bound to a target (module_proxy_declaration): "
                                      "it has no outputs and sets the target's parameter";

// Setting sync to 1 is not enough, since the tempo comes from the synth. With a sync_rate of 2,
// one cycle then lasts two bars.
constexpr const char* kSyncedLfo = "acts only where the synth hands it its tempo (its sync port): "
                                   "then one cycle takes sync_rate bars";
// Needs both the switch and the tempo. If either is missing, the LFO follows rate, and a change
// here cannot be heard.
constexpr const char* kSyncedRate = "acts only with sync 1 (0 by default) where the synth hands "
                                    "it its tempo: else it runs at rate";
// A comparison of the two ends of the range shows no difference because a whole cycle leads back
// to the start; 0.5, half a cycle, gives the largest shift.
constexpr const char* kWholeCycle = "shifts the phase by a fraction of a cycle: its ends, 0 (the "
                                    "default) and 1, are the same phase";
// For transpose and fine_transpose of ombrel_modulation_hub. They shift the pitch of the keys,
// which fixed_pitch replaces while tune_source is 0.
constexpr const char* kKeysPitch = "acts only with tune_source 1 (the keys' pitch): 0, the "
                                   "default, plays fixed_pitch";

// The order matters within a type: quiet_row_note stops at the first match, so a narrow row must
// stand above a wide one that also fits. In zub_resonator, "manual_f2_b" fits both "manual_f*_b"
// and "*_b" and has to meet the first; likewise "amp_mod_env_inv" precedes "*_inv" and "flt2_on"
// precedes "flt2_*". Rows of other types may stand between, since the key is compared too. A
// shared constant serves several rows, so changing its wording changes the note of each of them.
const QuietRow kQuietRows[] = {
    {"adar", "Mode", kAdarMode},
    {"auto_wah", "resonance", kWahQ},
    {"auto_wah_minus_20_db", "resonance", kWahQ},
    {"compressor", "Level In/Out",
     "does nothing to the sound: it picks what the level LEDs show (at 0 the control's "
     "envelope, else the output)"},
    {"corvello_distortion", "bank",
     "does nothing: it is kept and saved, and the voicing is distortion_type's alone (a new bank "
     "keeps drive, tone and level as they are set)"},
    {"brass", "dump_instrument", kBrassUnread},
    {"brass", "impedance", kBrassUnread},
    {"brass", "corresp_table", kBrassUnread},
    {"brass", "pitch_tracking", kBrassUnread},
    {"brass", "breath_tune", kBrassUnread},
    {"brass", "tuning_variable", kBrassUnread},
    {"brass", "reed_freq", kBrassTable},
    {"brass", "freq_shift", kBrassTable},
    {"brass", "reed_Q", kBrassTable},
    {"brass", "reed_baU", kBrassTable},
    {"brass", "zeta_tuning", kBrassTable},
    {"brass", "reed_deph", kBrassTable},
    {"brass", "reed_height", kBrassTable},
    {"brass", "reed_width", kBrassTable},
    {"brass", "reed_mass", kBrassTable},
    {"brass", "vel_ref_tuning", kBrassTable},
    {"brass", "tuning_done", kBrassTable},
    {"brass", "gamma_ref_tuning", kBrassTable},
    {"brass", "baU_pitch", kBrassTable},
    {"brass", "gamma_coef", kBrassTable},
    {"brass", "gamma_min", kBrassTable},
    {"brass", "gamma_max", kBrassTable},
    {"brass", "note_corresp_table", kBrassTable},
    {"brass", "length_correction", kBrassTable},
    {"brass", "tube_D", kBrassTable},
    {"brass", "reg_D", kBrassTable},
    {"brass", "tuning_done_led", kBrassShown},
    {"brass", "gamma_meter", kBrassShown},
    {"brass", "pitch_detected", kBrassShown},
    {"brass", "U_a",
     "is not saved, and a reset puts it back to 0: it acts when set after the reset, as the "
     "voice plays (input 7 is added to it)"},
    {"brass", "reed_W",
     "edits the current note's reed_width, which reaches the sound only with Psi above 0 (0 by "
     "default), in the live tuning (tuning_switch 1) or after reset_instrument"},
    {"brass", "gamma_selector",
     "does nothing heard: it writes the current note's gamma_coef, which only this row, shown "
     "again at each note, reads"},
    {"brass", "embouchure_radius", kBrassMouthpiece},
    {"brass", "embouchure_conicity", kBrassMouthpiece},
    {"brass", "loss_embouchure", kBrassMouthpiece},
    {"brass", "cup_radius", kBrassMouthpiece},
    {"brass", "loss_embouchure_rad", kBrassMouthpiece},
    {"brass", "localized_variables",
     "acts only with a mouthpiece (embouchure_length above 0, 0 by default) and "
     "loss_embouchure_rad below 1 (1 by default)"},
    {"brass", "pitchtrack_wait", kBrassCorrection},
    {"brass", "tuning_param_first_step", kBrassCorrection},
    {"brass", "transient_nb_periods", kBrassCorrection},
    {"brass", "piston", kBrassTuningRun},
    {"brass", "pitchbase", kBrassTuningRun},
    {"brass", "z_cor", kBrassTuningRun},
    {"brass", "strong_reed",
     "chooses the tuning that tune_instrument runs (1, the default: the pistons; 0: the lip's "
     "resonance) and lets frequency_shift retune the lip (at 1): alone it changes nothing heard"},
    {"brass", "tune_instrument",
     "starts a tuning run on the module's worker, whose result lands 1 s later in the module's "
     "own audio time, for the notes after it"},
    {"brass", "tuning_reset",
     "marks every note untuned (tuning_done, which tuning_done_led shows): nothing the voice "
     "plays reads the marks"},
    {"brass", "vel_ref",
     "does nothing on its own: it picks the dynamic column of a loaded reed_baU table that "
     "baU_pitch takes"},
    {"brass", "gamma_ref",
     "acts only in the live tuning (tuning_switch 1): the level it tunes the current note at"},
    {"brass", "full_range",
     "acts only on the per-note edits sent after it (the reed_*, gamma_ref and gamma_*_selector "
     "rows): on, each sets every note; off, only the current one"},
    {"brass", "breath_sensitivity",
     "acts only with the breath switch on (breath 1) and input 7 above 0, by which it lowers "
     "zeta"},
    {"brass", "tr_filter_Q", "acts only with transient_filter 1 (0 by default), whose Q it is"},
    {"brass", "attack1_time", kBrassAttack},
    {"brass", "attack_mod", kBrassAttack},
    {"brass", "legato_intepolation_time", kBrassLegato},
    {"brass", "register_hole",
     "acts only on an overblown note, from overblow_note (69 by default) up, while "
     "hole_closing_time is above 0 (10 by default): its bore is reflected times register_hole "
     "and its register hole times 1 - register_hole (at 1 the hole is closed); a changed "
     "overblow_note moves the overblown notes only once a tuning or a length correction takes "
     "the bore's new delays"},
    {"brass", "sustain_time",
     "acts only on a note below full velocity that attacks (as attack1_time says): attack 1 aims "
     "at the note's level over sustain_time, held to gamma_max, which full velocity reaches"},
    {"brass", "attack2_time",
     "acts only with sustain_time below 1 (its default), on a note that attacks: attack 2 brings "
     "the level back from attack 1's aim"},
    {"brass", "sustain_time_auto",
     "acts only on a note that sustains longer than 500 ms (its least value): it is how long a "
     "note sustains before it releases by itself"},
    {"brass", "release_time_auto",
     "acts only once a note has sustained sustain_time_auto (1 s) and releases by itself"},
    {"brass", "noise_color",
     "does not move the breath noise: the filter corner it scales stays held at its floor for "
     "every value up to 1"},
    {"corvello_equalizer", "*_freq", kEqBand},
    {"corvello_equalizer", "*_Q", kEqBand},
    {"corvello_equalizer", "rms_on", kEqUnread},
    {"corvello_equalizer", "soft_knee_on", kEqUnread},
    {"corvello_equalizer", "on_off", kEqOnOff},
    {"direct_param_proxy", "ParamValue", kProxyUnbound},
    {"direct_param_proxy", "InputFactor", kProxyUnbound},
    {"direct_sync_lfo", "Waveshape",
     "acts only at 1 to 5: 0 is the default sine, and 6 (the top of its range, where 127 is held) "
     "keeps the shape it has"},
    {"direct_sync_lfo", "PulseWidth", "acts only with a Waveshape other than 0 (the default sine)"},
    {"direct_sync_lfo", "LfoSync",
     "acts only with a clock on input 1 (240 pulses a quarter note): from its second pulse on the "
     "rate follows their spacing, until then the LFO runs on at LfoRate"},
    {"direct_sync_lfo", "Dephase", kWholeCycle},
    {"direct_sync_lfo", "QM1Compatibility",
     "acts only when set before a Waveshape of 2 (a pulse), which it inverts: it is read as the "
     "shape is chosen"},
    {"dist_waveshaper", "oversampling", kLinearShape},
    {"dist_waveshaper_with_tone", "oversampling", kLinearShape},
    {"drevik_eq", "mid_freq", "acts only with mid_gain away from 1 (0 dB, its default)"},
    {"electric_guitar_string", "muting_time", kMutingTime},
    {"electric_guitar_string", "ham_*", kHammerOn},
    {"electric_guitar_string", "pm_*", kPalmMute},
    {"electric_guitar_string", "plectrum_damping", kPlectrum},
    {"electric_guitar_string", "plectrum_damping_mod", kPlectrum},
    {"electric_guitar_string", "plectrum_protrusion", kPlectrum},
    {"electric_guitar_string", "plectrum_soft_hard", kPlectrum},
    {"electric_guitar_string", "plectrum_soft_hard_offset", kPlectrum},
    {"electric_guitar_string", "plectrum_speed", kPlectrum},
    {"electric_guitar_string", "plectrum_speed_mod", kPlectrum},
    {"electric_guitar_string", "plectrum_stiffness", kPlectrum},
    {"electric_guitar_string", "plectrum_stiffness_mod", kPlectrum},
    {"electric_guitar_string", "plectrum_stiffness_offset", kPlectrum},
    {"electric_piano", "noise_damper_balance_param", kPianoDamper},
    {"electric_piano", "noise_damper_stiffness_param", kPianoDamper},
    {"electric_guitar_string", "velocity_mod_offset",
     "acts only with plectrum_type 1 to 3: it shifts plectrum_stiffness_mod, plectrum_damping_mod "
     "and plectrum_speed_mod on their MIDI scale, which only those types read (the hammer-on reads "
     "ham_amplitude_mod's own value)"},
    {"eq_band", "freq_fine", kFlatBand},
    {"eq_band", "q", kFlatBand},
    {"eq_band", "order", kFlatBand},
    {"eq_band", "on_off", kFlatBand},
    {"flute_resonator", "Tone",
     "acts only on the note sounding when it is sent: each new note takes its own tone back, so "
     "a Tone sent before the first note changes nothing"},
    {"guitar_amplifier", "Channel2*",
     "acts only with Channel 1 (Channel 2): the default 0 plays channel 1"},
    {"guitar_pickup", "frequency2", kBridgePickup},
    {"guitar_pickup", "Q2", kBridgePickup},
    {"guitar_pickup", "position2", kBridgePickup},
    {"guitar_pickup", "trim2", kBridgePickup},
    {"guitar_pickup", "Cutoff frequency",
     "does nothing: no parameter of the pickup has its id 4; the coils' corners are frequency1 and "
     "frequency2"},
    {"guitar_pickup", "Q factor",
     "does nothing: no parameter of the pickup has its id 10; the coils' qualities are Q1 and Q2"},
    {"guitar_spring_reverb", "on_off",
     "acts only with mix above 0 (0 by default): at mix 0 the input passes either way"},
    {"guitar_string", "delta0_s*", kTurnedLoss},
    {"guitar_string", "dry_wet_balance",
     "does nothing: it is kept and saved, and this string's one output does not read it "
     "(guitar_string_tx3's two outputs take its gains)"},
    {"guitar_string", "muting_time", kMutingTime},
    {"guitar_string", "ham_*", kHammerOn},
    {"guitar_string", "pm_*", kPalmMute},
    {"guitar_string", "plectrum_damping", kPlectrum},
    {"guitar_string", "plectrum_damping_mod", kPlectrum},
    {"guitar_string", "plectrum_protrusion", kPlectrum},
    {"guitar_string", "plectrum_speed", kPlectrum},
    {"guitar_string", "plectrum_stiffness", kPlectrum},
    {"guitar_string", "plectrum_stiffness_mod", kPlectrum},
    {"guitar_string", "plectrum_stiffness_offset", kPlectrum},
    {"guitar_string", "velocity_mod_offset", kVelocityModOffset},
    {"guitar_string_tx3", "delta0_s*", kTurnedLoss},
    {"guitar_string_tx3", "muting_time", kMutingTime},
    {"guitar_string_tx3", "ham_*", kHammerOn},
    {"guitar_string_tx3", "pm_*", kPalmMute},
    {"guitar_string_tx3", "plectrum_damping", kPlectrum},
    {"guitar_string_tx3", "plectrum_damping_mod", kPlectrum},
    {"guitar_string_tx3", "plectrum_protrusion", kPlectrum},
    {"guitar_string_tx3", "plectrum_soft_hard", kPlectrum},
    {"guitar_string_tx3", "plectrum_soft_hard_offset", kPlectrum},
    {"guitar_string_tx3", "plectrum_speed", kPlectrum},
    {"guitar_string_tx3", "plectrum_stiffness", kPlectrum},
    {"guitar_string_tx3", "plectrum_stiffness_mod", kPlectrum},
    {"guitar_string_tx3", "plectrum_stiffness_offset", kPlectrum},
    {"guitar_string_tx3", "velocity_mod_offset", kVelocityModOffset},
    {"kaspin_custom_lfo", "sync_rate",
     "acts only with sync 1 (0 by default): else it runs at rate"},
    {"kaspin_pitch_module", "pitch_env_amount_mod", kKaspinPitchEnvelope},
    {"kaspin_pitch_module", "pitch_env_time", kKaspinPitchEnvelope},
    {"mallet", "Trig", kStrikeMessage},
    {"level_rms", "IntegrationTime",
     "makes no sound (the meter has no outputs): it sets how long the Rms read-out averages its "
     "input"},
    {"magic_eq", "Q", kEqBandRow},
    {"magic_eq", "Order", kEqBandRow},
    {"holder", "Holder",
     "acts only with the holder armed (id 2) after it, as a new mode disarms it: 2 captures input "
     "2 at a rise of input 1, 1 at a fall, 0 (the default) at the hand trigger (id 3); another "
     "value keeps the mode"},
    {"kaspin_custom_lfo", "sync", kSyncedLfo},
    {"kaspin_custom_lfo", "sync_rate", kSyncedRate},
    {"kaspin_custom_lfo", "phase", kWholeCycle},
    {"kaspin_noise_source", "filter_width",
     "acts only with filter_type 3 (LP+HP), whose low-pass and high-pass it sets apart: the "
     "default 0 is a low-pass alone"},
    {"mallet_noise_source", "FilterCutoff", kNoiseFilter},
    {"mallet_noise_source", "FilterEnvMod", kNoiseFilter},
    {"mallet_noise_source", "FilterLfoMod", kNoiseFilter},
    {"mallet_noise_source", "FilterPitchMod", kNoiseFilter},
    {"mallet_noise_source", "FilterQ", kNoiseFilter},
    {"mallet_noise_source", "FilterType",
     "acts only from 1 to 4 (1 a low-pass, 2 a high-pass, 3 a band-pass, 4 the pair FilterWidth "
     "apart; a fraction taken down): any other value, either end of its range among them, passes "
     "the noise unfiltered as 0, the default, does"},
    {"mallet_noise_source", "FilterVelMod", kNoiseFilter},
    {"mallet_noise_source", "FilterWidth",
     "acts only with FilterType 4 (a low-pass FilterWidth octaves above the cutoff and a high-pass "
     "as far below it): at 0, the default, the noise passes unfiltered"},
    {"mallet_pitch_modulator", "PitchEnvAmount*",
     "acts only with its body's PitchEnvTime above 0: at 0, the default, the pitch envelope ends "
     "as it starts"},
    {"mallet_pitch_modulator", "PitchEnvTime*",
     "acts only with its body's PitchEnvAmount away from 0: at 0, the default, the pitch "
     "envelope has no height"},
    {"mallet_pitch_modulator", "PitchEnvVelMod*",
     "acts only with its body's pitch envelope (PitchEnvAmount away from 0 and PitchEnvTime "
     "above 0, both 0 by default), whose height it scales by input 4's velocity"},
    {"midi_file_player_2", "play", kNoSong},
    {"midi_file_player_2", "clock_source", kNoSong},
    {"multi_midi_file_player", "speed_multiplier", kNoSong},
    {"multi_midi_file_player", "intensity", kNoSong},
    {"multi_midi_file_player", "clock_source", kNoSong},
    {"mv_mallet", "force_type", kMalletUnread},
    {"mv_mallet", "stiffness_emphasis", kMalletUnread},
    {"mv_mallet", "noise_type", kMalletUnread},
    {"mv_mallet", "noise_emphasis", kMalletUnread},
    {"mv_reso_ks", "manual_f*", kMvManual},
    {"mv_reso_ks", "tube_*", kMvTube},
    {"mv_reso_ks", "ratio", kMvRatio},
    {"mv_reso_ks", "list_r_x", kMvRight},
    {"mv_reso_ks", "mono_stero", "acts only where list_r_x differs from list_l_x (both 0.5 by "
                                 "default): 1 hears output 2 at list_r_x"},
    {"mv_resonator", "manual_f*", kMvManual},
    {"mv_resonator", "tube_*", kMvTube},
    {"mv_resonator", "ratio", kMvRatio},
    {"mv_resonator", "list_r_x", kMvRight},
    {"mv_resonator", "mono_stero", "acts only where list_r_x differs from list_l_x (both 0.5 by "
                                   "default): 1 hears output 2 at list_r_x"},
    {"noise_mallet", "Trig", kStrikeMessage},
    {"mv_stereo_lfo", "sync", kSyncedLfo},
    {"mv_stereo_lfo", "sync_rate", kSyncedRate},
    {"mv_stereo_lfo", "relative_spin",
     "acts only with stereo_mode 0 (Spin): 1, the default, holds the right channel at "
     "relative_phase from the left"},
    {"mv_stereo_lfo", "relative_phase", kWholeCycle},
    {"mv_stereo_lfo", "phase", kWholeCycle},
    {"ombrel_modulation_hub", "pitch_bend_range",
     "acts only with tune_source 1 (the keys' pitch) and the pitch bend away from its rest"},
    {"ombrel_modulation_hub", "transpose", kKeysPitch},
    {"ombrel_modulation_hub", "fine_transpose", kKeysPitch},
    {"phaser", "external_lfo",
     "acts only with modulation above 0 (0 by default): it takes the modulation from input 2 (1, "
     "the default) or the phaser's own LFO (0)"},
    {"phaser", "inverter", "acts only with modulation above 0 (0 by default): it turns the "
                           "modulation round"},
    {"phaser", "speed", kPhaserLfo},
    {"phaser", "sync_index", kPhaserLfo},
    {"repeater", "slope",
     "acts only when armed (arm 1) and the source input (source 2, the default: input 1; 1: "
     "input 2) crosses level: 1 (the default) fires on a rise through it, 0 on a fall"},
    {"repeater", "Repeating", "does nothing when set: a read-out the repeater sends (1 while it "
                              "replays)"},
    {"saffrel_tremolo", "sync_index", kSyncClock},
    {"saffrel_tremolo", "wave_mix", kFollowedMix},
    {"saffrel_tremolo", "frequency", kOlderRate},
    {"spring_reverb", "length_ratio",
     "places the junction where the spring's surface changes: acts only with surface_ratio away "
     "from 1 (its default), where the junction reflects"},
    {"string_machine", "",
     "48 to 52 (the plectrum's) act only with the excitator type (id 10) at 3 and 56 to 58 (the "
     "bow's) only at 0 (1, the hammer, by default); the damper's 30, 33, 36, 39 and 100 only with "
     "damper_on (id 44) at 1 and the finger's and the fret's 64, 69 and 80 only with "
     "termination_on (id 63) at 1 (both 0 by default); 106 only with pickup_on (id 107) at 1 (0 "
     "by default: the output is the string at the bridge); 19 and 42 do nothing (read only when "
     "the module is made, into contact terms each note works out again with a felt of 80), nor "
     "do 70 and 81 (kept and saved, read by no part of the string)"},
    {"string_machine", "damper_mass_kbd", kDamperOn},
    {"string_machine", "damper_stiffness_kbd", kDamperOn},
    {"string_machine", "damper_velocity_kbd", kDamperOn},
    {"string_machine", "damper_position_kbd", kDamperReach},
    {"string_machine", "damper_position_vel", kDamperReach},
    {"string_machine", "finger_mass_kbd", kTerminationOn},
    {"string_machine", "finger_mass_vel", kTerminationOn},
    {"stereo_chorus", "Inverter",
     "acts only with a signal on input 3 (the modulation), Depth above 0 and Mix above 0 (the "
     "default creation text gives both 0): it turns the left line's modulation round"},
    {"sync_lfo", "Wave Type",
     "takes 1 (square), 2 (sine) or 3 (random): 0, the default, and any other value, as 127, play "
     "the triangle"},
    {"sync_lfo", "Polarity",
     "takes 0 (the default) or 1, which turns the wave round: another value, as 127, keeps it"},
    {"sync_lfo", "Tempo",
     "does nothing: the module reads it nowhere (Tempo Coarse and Tempo Fine set the tempo)"},
    {"sync_lfo", "Reset",
     "acts only at 1, a press, which restarts the cycle (and the reset output pulses); 0 "
     "releases the button, another value, as 127, does nothing"},
    {"sync_phaser", "speed", kSyncPhaserLfo},
    {"sync_phaser", "sync_index", kSyncPhaserLfo},
    {"tremolo", "sync_index",
     "does nothing to this tremolo's sound: it has no clock input, so above 0 the wave keeps the "
     "rate it had (and a new speed waits until sync_index is 0 again)"},
    {"tremolo", "wave_mix", kFollowedMix},
    {"tremolo", "frequency", kOlderRate},
    {"tone_wheel", "Wave Type",
     "takes 0 (the default) to 3: a value beyond, as 127, keeps the wave it has"},
    {"tone_wheel", "Switch Quality",
     "takes 0 (the default) to 3, the switch's attack and release: a value beyond, as 127, keeps "
     "the switch it has"},
    {"tone_wheel", "8'", "selects 8', the default footage: acts only after another footage"},
    {"tremolo_with_wave_mix", "sync_index", kSyncClock},
    {"tremolo_with_wave_mix", "frequency", kOlderRate},
    {"vadar", "Mode", kAdarMode},
    {"vadsr", "Decay  Modulation",
     "acts only on a note held past its attack (0.1 s by default) with a sustain below 1 (1 by "
     "default, a flat decay): input 3 at the note's start scales the decay time"},
    {"vbandpass2", "Inverter", kInverter},
    {"vhighpass2", "Inverter", kInverter},
    {"vlowpass2", "Inverter", kInverter},
    {"vlowpass4", "Inverter", kInverter},
    {"vn_amp", "amp_mod_env_inv", kAmpEnvInv},
    {"vn_amp", "*_inv", kAmountInv},
    {"vn_amp_qm2", "amp_mod_env_inv", kAmpEnvInv},
    {"vn_amp_qm2", "*_inv", kAmountInv},
    {"vn_multimode_filter", "*_inv",
     "acts only with its amount (the row of its name without _inv) above 0 (0 by default) and a "
     "signal on that amount's input (kbd_cutoff 2, lfo_cutoff 3, env_cutoff 4, kbd_Q 5, lfo_Q 6, "
     "env_Q 7): it turns that modulation round"},
    {"vn_multimode_filter", "slave_mode",
     "acts only once the filter follows a master, another vn_multimode_filter "
     "(g.setCapability(name, 'master_filter', master)): at 1 it takes the master's cutoff and "
     "modulation, its own cutoff knob then an offset of (MIDI - 64) / 32 octaves"},
    {"vn_noise", "cutoff", "acts only with on_off 1: the noise is off until a script sets it"},
    {"vn_sync_chorus", "alt_tempo",
     "acts only with steps (id 4) at 0, where the chorus runs on its own clock at this tempo (at "
     "7, the default, it follows input 1's clock), and mix above 0"},
    {"vn_vadsr2", "sustain_time",
     "acts only on a note held past its attack and decay (1.1 s by default): the time the "
     "sustain then takes to fall to 0"},
    {"vn_vadsr2", "lin_expD",
     "acts only with sustain below 1 (its default, at which the decay is flat): the decay's curve"},
    {"vn_vadsr2", "lin_expS",
     "acts only on a note held past its attack and decay (1.1 s by default): the curve of the "
     "sustain's fall over sustain_time"},
    {"vn_voltage_vibrato", "modwheel_depth",
     "acts only with its MIDI channel's mod wheel above 0, which times modwheel_depth adds to "
     "amount"},
    {"wah", "resonance", kWahQ},
    {"wah", "sync_index", kSyncClock},
    {"zub_big_eq", "flt1_gain", kBigEqGain},
    {"zub_big_eq", "flt2_on", kBigEqOn},
    {"zub_big_eq", "flt2_*", kBigEqBand},
    {"zub_big_eq", "flt3_on", kBigEqOn},
    {"zub_big_eq", "flt3_*", kBigEqBand},
    {"zub_big_eq", "flt4_on", kBigEqOn},
    {"zub_big_eq", "flt4_*", kBigEqBand},
    {"zub_big_eq", "flt5_on", kBigEqOn},
    {"zub_big_eq", "flt5_*", kBigEqBand},
    {"zub_big_eq", "flt6_gain", kBigEqGain},
    {"zub_big_eq", "main_mem",
     "does nothing as a value: a curve is chosen with the memory buttons, ids 140 to 145 (memory "
     "0 to 5)"},
    {"zub_compressor", "side_chain_gain", kCompressing},
    {"zub_compressor", "threshold", kCompressing},
    {"zub_compressor", "attack", kCompressing},
    {"zub_compressor", "release", kCompressing},
    {"zub_compressor", "rms_on", kCompressing},
    {"zub_compressor", "soft_knee_on", kCompressing},
    {"zub_equalizer", "*_freq", kEqBand},
    {"zub_equalizer", "*_Q", kEqBand},
    {"zub_equalizer", "rms_on", kEqUnread},
    {"zub_equalizer", "soft_knee_on", kEqUnread},
    {"zub_equalizer", "on_off", kEqOnOff},
    {"zub_mallet", "force_type", kMalletUnread},
    {"zub_mallet", "stiffness_emphasis", kMalletUnread},
    {"zub_mallet", "noise_type", kMalletUnread},
    {"zub_mallet", "noise_emphasis", kMalletUnread},
    {"zub_resonator", "manual_f*_b",
     "acts only where topologie plays body b (311 b alone, 312 parallel, 313 coupled; 310, the "
     "default, plays a alone) with type_b 258 (manual), and past the first mode with quality_b as "
     "manual_f2_a to manual_f4_a need quality_a"},
    {"zub_resonator", "*_b", kBodyB},
    {"zub_resonator", "impedance_a",
     "sets body b's impedance against a's: acts only where topologie plays body b (311 to 313)"},
    {"zub_resonator", "imp_mod_a",
     "moves body b's impedance against a's with b's pitch: acts only where topologie plays body b "
     "(311 to 313)"},
    {"zub_resonator", "ratio_a", "does nothing: it is kept and saved, and nothing plays it"},
    {"zub_resonator", "manual_f1_a", "acts only with type_a 58 (manual): the ratio of its first "
                                     "mode to the pitch"},
    {"zub_resonator", "manual_f2_a", kManualSecond},
    {"zub_resonator", "manual_f3_a", kManualThird},
    {"zub_resonator", "manual_f4_a", kManualFourth},
    {"zub_st_compressor", "side_chain_gain", kCompressing},
    {"zub_st_compressor", "threshold", kCompressing},
    {"zub_st_compressor", "attack", kCompressing},
    {"zub_st_compressor", "release", kCompressing},
    {"zub_st_compressor", "rms_on", kCompressing},
    {"zub_st_compressor", "soft_knee_on", kCompressing},
    {"zub_st_compressor", "on_off", kCompressing},
};

// A '*' in a pattern stands for any run of characters (one '*' at most).
bool names(const char* pattern, const char* name) {
  // Only the first star is a wildcard. A second one would fall into the tail and be compared as an
  // ordinary character.
  const char* star = std::strchr(pattern, '*');
  // Without a star the whole name must be equal, upper and lower case included: "Q" does not match
  // "Q2" or "q".
  if (!star) return std::strcmp(pattern, name) == 0;
  // The lengths of the fixed parts before and after the star. "manual_f*_b" gives head 8 and tail
  // 2; "pm_*" gives head 3 and tail 0.
  const std::size_t head = static_cast<std::size_t>(star - pattern), tail = std::strlen(star + 1);
  const std::size_t length = std::strlen(name);
  // The length test has to come first. It stops the two fixed parts from overlapping and keeps
  // name + length - tail from pointing before the start of the name: for "*_Q" and the name "Q",
  // the length 1 is less than 0 + 2, so the comparison ends there. The star may stand for no
  // characters, so with the pattern "manual_f*_b" a name "manual_f_b" of exactly 10 characters
  // would match. With a tail of 0 the last test compares two empty strings and holds.
  return length >= head + tail && std::strncmp(pattern, name, head) == 0 &&
         std::strcmp(name + length - tail, star + 1) == 0;
}

// What leads a quiet row's note: its name, or for the unnamed rows (named in it by id) a heading.
std::string quiet_row_lead(const QuietRow& row) {
  // Tests the first character, since an empty literal is still a valid pointer. The explicit
  // std::string on the left makes the plus signs join text; two plain literals could not be added.
  return *row.row ? std::string("`") + row.row + "`" : std::string("Rows without a name:");
}

// Gives the bit to test against `ignored`. A value set on the MIDI scale gives 2: body_Q is marked
// 3, and 3 & 2 is not zero, so it has a note, while stereo is marked 1, and 1 & 2 is 0, so it has
// none. Any scale other than Physical is treated as MIDI.
int bit(ParameterScale scale) { return scale == ParameterScale::Physical ? kPhysicalOnly : kMidiOnly; }

}  // namespace

// Looks up the note for one parameter set on one scale. The result points at a string literal,
// which the caller must not free; null means that the table has no row for this case.
const char* parameter_scale_note(const char* typeKey, const char* parameterName,
                                 ParameterScale scale) {
  // strcmp and strchr must not be given null, so a missing argument is answered as if no row
  // matched.
  if (!typeKey || !parameterName) return nullptr;
  // The scale is tested first, so a row that concerns the other scale is passed over even if its
  // key and parameter fit, and the search goes on to later rows.
  for (const ScaleNote& note : kNotes)
    if ((note.ignored & bit(scale)) && std::strcmp(note.key, typeKey) == 0 &&
        names(note.parameter, parameterName))
      return note.text;
  return nullptr;
}

// Lists all rows of a type whatever their scale, one list item per row, for a help text. For
// soundboard the single line says that `stereo`, set on the physical scale, takes MIDI steps only.
// The result is empty when the type has no rows.
std::string parameter_scale_notes_text(const char* typeKey) {
  std::string text;
  for (const ScaleNote& note : kNotes) {
    // The null test comes before strcmp and skips every row, so a null key gives an empty text.
    if (!typeKey || std::strcmp(note.key, typeKey) != 0) continue;
    // Compares whole values instead of bits: kNeither contains both bits, so a test for one of
    // them would describe such a row as tied to a single scale. The last case is left for
    // kPhysicalOnly.
    const char* scales = note.ignored == kNeither        ? "on either scale"
                         : note.ignored == kMidiOnly     ? "on the MIDI scale"
                                                         : "on the physical scale";
    // The pattern is printed with its star, so one line can speak for a whole family of
    // parameters. The leading std::string turns the chain of literals and pointers into string
    // concatenation.
    text += std::string("- `") + note.parameter + "`, set " + scales + ", " + note.text +
            "; a script is warned at its line.\n";
  }
  return text;
}

// Finds the note for one row of a type, comparing the actual row name with the table's patterns.
// As in parameter_scale_note, the result is a literal or null, and the text comes without the
// row's name, which the caller has to supply.
const char* quiet_row_note(const char* typeKey, const char* rowName) {
  // Only null is turned away here. An empty row name goes on to names(), where it equals an empty
  // pattern.
  if (!typeKey || !rowName) return nullptr;
  // The first match ends the search, which is what makes the order of kQuietRows significant. The
  // key is compared before the pattern, so patterns of other types are not tried.
  for (const QuietRow& row : kQuietRows)
    if (*row.key && std::strcmp(row.key, typeKey) == 0 && names(row.row, rowName)) return row.text;
  return nullptr;
}

// Prints the rows of a type in table order, patterns included, and does not look for the best
// match: for zub_big_eq both "flt2_on" and "flt2_*" appear. A row reads like "- `ratio_a` does
// nothing: it is kept and saved, and nothing plays it." Unlike the scale notes, no sentence about
// a script warning is added.
std::string quiet_row_notes_text(const char* typeKey) {
  std::string text;
  // typeKey is tested before strcmp on each pass, so null yields an empty text, as does a type
  // without rows.
  for (const QuietRow& row : kQuietRows)
    if (typeKey && *row.key && std::strcmp(row.key, typeKey) == 0)
      text += "- " + quiet_row_lead(row) + " " + row.text + ".\n";
  return text;
}
