// The parameters a module takes on one scale only, or stores without hearing, and the rows that
// change nothing on their own, by type key: one row each, a '*' naming every parameter that
// matches with any run of characters in its place.
#include "catalogue/scale_notes.h"

#include <cstring>

namespace {

enum Scales { kPhysicalOnly = 1, kMidiOnly = 2, kNeither = 3 };

struct ScaleNote {
  const char* key;
  const char* parameter;
  Scales ignored;  // the scales a value set on is taken and changes nothing
  const char* text;
};

constexpr const char* kMidiStepsOnly = "takes MIDI steps only; use scale = 'midi' "
                                       "(g.setOldSchoolValue)";
constexpr const char* kPhysicalOnlyText = "takes its physical value only; use scale = 'physical' "
                                          "(g.setInternalValue)";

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
    {"stereo_audio_out", "on", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "delay", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "dry", kPhysicalOnly, kMidiStepsOnly},
    {"sync_ping_pong_delay", "wet", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_chorus", "alt_tempo", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_chorus", "mix", kPhysicalOnly, kMidiStepsOnly},
    {"vn_sync_lfo", "once", kPhysicalOnly, kMidiStepsOnly},
};

// A row and what it waits for; the note reads on from the row's name.
struct QuietRow {
  const char* key;
  const char* row;
  const char* text;
};

constexpr const char* kMalletUnread = "does nothing: it is kept and saved, and the strike reads "
                                     "it nowhere (the pulse and the noise filter have one shape)";
constexpr const char* kBodyB = "acts only where topologie plays body b (311 b alone, 312 "
                               "parallel, 313 coupled); at 310, the default, body a plays alone";
constexpr const char* kSyncClock = "acts only with a sync clock (240 pulses a quarter note) on "
                                   "input 1: at 0 the wave runs free at speed";

constexpr const char* kMvManual = "acts only with type 8: the ratios of the four modes to the "
                                  "pitch";
constexpr const char* kMvTube = "acts only with type 6 or 7 (a closed or an open tube)";
constexpr const char* kMvRatio = "acts only with type 4 or 5 (a membrane or a plate), which it "
                                 "shapes";
constexpr const char* kMvRight = "acts only with mono_stero 1: else both outputs hear list_l_x";

constexpr const char* kEqBand = "acts only with its band's gain away from 0 dB (every gain is 0 "
                                "by default)";
constexpr const char* kEqUnread = "does nothing: it is kept and saved, and the equaliser reads "
                                  "it nowhere";
constexpr const char* kEqOnOff = "acts only with a band's gain away from 0 dB: flat, the "
                                 "equaliser passes its input either way";
constexpr const char* kCompressing = "acts only with ratio above 1: at 1, the default, nothing is "
                                     "compressed";

constexpr const char* kBigEqGain = "acts only with its band's type 1, 3 or 5 (a low shelf, a "
                                   "peak, a high shelf): band 1 is a high-pass (2) at first, band "
                                   "6 a low-pass (4)";
constexpr const char* kBigEqOn = "acts only with its band's gain away from 0 dB or its type "
                                 "other than a peak (3, the default): a flat peak passes the input";
constexpr const char* kBigEqBand = "acts only with its band's on switch at 1 (bands 2 to 5 are "
                                   "off at first)";

constexpr const char* kPlectrum = "acts only with plectrum_type 1 to 3: type 0, the default, "
                                  "plucks with an impulse";
constexpr const char* kInverter = "acts only with Mod #2 above 0 (0 by default): it turns input "
                                  "3's modulation round";

constexpr const char* kAmountInv = "acts only with its amount (the row of its name without "
                                   "_inv) above 0, the default: it turns that modulation round";
constexpr const char* kAmpEnvInv = "does nothing: it is kept and saved, and inverts nothing";

constexpr const char* kPhaserLfo = "acts only with the phaser's own LFO (external_lfo 0; 1 by "
                                   "default) and modulation above 0 (0 by default)";

constexpr const char* kSyncPhaserLfo = "acts only with its own LFO (external_lfo 0; 1 by "
                                       "default, the sweep on input 4)";

constexpr const char* kNoiseFilter = "acts only with FilterType 1 to 4: at 0, the default, the "
                                     "noise passes unfiltered";
constexpr const char* kFlatBand = "acts only with dbgain away from 0 dB (its default) or a type "
                                  "without a gain (Lowpass, Bandpass, Highpass): a flat band "
                                  "passes the input";

constexpr const char* kWahQ = "acts only with filter_selector 1 to 4, whose Q it is: the default "
                              "0 sets its own Q by its frequency";
constexpr const char* kLinearShape = "acts only with a shape other than 0 (Nothing, the default, "
                                     "a straight line)";

constexpr const char* kAdarMode = "acts only while the gate stays high past the attack (0.1 s by "
                                  "default): 0 holds the peak until the gate falls (AR), any other "
                                  "value (1, the default) falls from the peak at once (AD)";
constexpr const char* kProxyUnbound = "acts only once bound to a target (module_proxy_declaration): "
                                      "it has no outputs and sets the target's parameter";

constexpr const char* kSyncedLfo = "acts only where the synth hands it its tempo (its sync port): "
                                   "then one cycle takes sync_rate bars";
constexpr const char* kSyncedRate = "acts only with sync 1 (0 by default) where the synth hands "
                                    "it its tempo: else it runs at rate";
constexpr const char* kWholeCycle = "shifts the phase by a fraction of a cycle: its ends, 0 (the "
                                    "default) and 1, are the same phase";
constexpr const char* kKeysPitch = "acts only with tune_source 1 (the keys' pitch): 0, the "
                                   "default, plays fixed_pitch";

const QuietRow kQuietRows[] = {
    {"adar", "Mode", kAdarMode},
    {"auto_wah", "resonance", kWahQ},
    {"auto_wah_minus_20_db", "resonance", kWahQ},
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
    {"eq_band", "freq_fine", kFlatBand},
    {"eq_band", "q", kFlatBand},
    {"eq_band", "order", kFlatBand},
    {"eq_band", "on_off", kFlatBand},
    {"guitar_amplifier", "Channel2*",
     "acts only with Channel 1 (Channel 2): the default 0 plays channel 1"},
    {"guitar_string", "plectrum_damping", kPlectrum},
    {"guitar_string", "plectrum_damping_mod", kPlectrum},
    {"guitar_string", "plectrum_protrusion", kPlectrum},
    {"guitar_string", "plectrum_speed", kPlectrum},
    {"guitar_string", "plectrum_stiffness", kPlectrum},
    {"guitar_string", "plectrum_stiffness_mod", kPlectrum},
    {"guitar_string", "plectrum_stiffness_offset", kPlectrum},
    {"guitar_string_tx3", "plectrum_damping", kPlectrum},
    {"guitar_string_tx3", "plectrum_damping_mod", kPlectrum},
    {"guitar_string_tx3", "plectrum_protrusion", kPlectrum},
    {"guitar_string_tx3", "plectrum_soft_hard", kPlectrum},
    {"guitar_string_tx3", "plectrum_soft_hard_offset", kPlectrum},
    {"guitar_string_tx3", "plectrum_speed", kPlectrum},
    {"guitar_string_tx3", "plectrum_stiffness", kPlectrum},
    {"guitar_string_tx3", "plectrum_stiffness_mod", kPlectrum},
    {"guitar_string_tx3", "plectrum_stiffness_offset", kPlectrum},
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
    {"mallet_noise_source", "FilterVelMod", kNoiseFilter},
    {"mallet_noise_source", "FilterWidth",
     "acts only with FilterType 4 (a low-pass FilterWidth octaves above the cutoff and a high-pass "
     "as far below it): at 0, the default, the noise passes unfiltered"},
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
    {"saffrel_tremolo", "sync_index", kSyncClock},
    {"spring_reverb", "length_ratio",
     "places the junction where the spring's surface changes: acts only with surface_ratio away "
     "from 1 (its default), where the junction reflects"},
    {"stereo_chorus", "Inverter",
     "acts only with Depth above 0 (the default creation text gives 0): it turns the left line's "
     "modulation round"},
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
    {"tone_wheel", "Wave Type",
     "takes 0 (the default) to 3: a value beyond, as 127, keeps the wave it has"},
    {"tone_wheel", "Switch Quality",
     "takes 0 (the default) to 3, the switch's attack and release: a value beyond, as 127, keeps "
     "the switch it has"},
    {"tone_wheel", "8'", "selects 8', the default footage: acts only after another footage"},
    {"tremolo_with_wave_mix", "sync_index", kSyncClock},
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
    {"vn_multimode_filter", "*_inv", kAmountInv},
    {"vn_noise", "cutoff", "acts only with on_off 1: the noise is off until a script sets it"},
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
    {"zub_resonator", "*_b", kBodyB},
    {"zub_resonator", "impedance_a",
     "sets body b's impedance against a's: acts only where topologie plays body b (311 to 313)"},
    {"zub_resonator", "imp_mod_a",
     "moves body b's impedance against a's with b's pitch: acts only where topologie plays body b "
     "(311 to 313)"},
    {"zub_resonator", "ratio_a", "does nothing: it is kept and saved, and nothing plays it"},
    {"zub_resonator", "manual_f*_a",
     "acts only with type_a 58 (manual): the ratios of its four modes to the fundamental"},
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
  const char* star = std::strchr(pattern, '*');
  if (!star) return std::strcmp(pattern, name) == 0;
  const std::size_t head = static_cast<std::size_t>(star - pattern), tail = std::strlen(star + 1);
  const std::size_t length = std::strlen(name);
  return length >= head + tail && std::strncmp(pattern, name, head) == 0 &&
         std::strcmp(name + length - tail, star + 1) == 0;
}

int bit(ParameterScale scale) { return scale == ParameterScale::Physical ? kPhysicalOnly : kMidiOnly; }

}  // namespace

const char* parameter_scale_note(const char* typeKey, const char* parameterName,
                                 ParameterScale scale) {
  if (!typeKey || !parameterName) return nullptr;
  for (const ScaleNote& note : kNotes)
    if ((note.ignored & bit(scale)) && std::strcmp(note.key, typeKey) == 0 &&
        names(note.parameter, parameterName))
      return note.text;
  return nullptr;
}

std::string parameter_scale_notes_text(const char* typeKey) {
  std::string text;
  for (const ScaleNote& note : kNotes) {
    if (!typeKey || std::strcmp(note.key, typeKey) != 0) continue;
    const char* scales = note.ignored == kNeither        ? "on either scale"
                         : note.ignored == kMidiOnly     ? "on the MIDI scale"
                                                         : "on the physical scale";
    text += std::string("- `") + note.parameter + "`, set " + scales + ", " + note.text +
            "; a script is warned at its line.\n";
  }
  return text;
}

const char* quiet_row_note(const char* typeKey, const char* rowName) {
  if (!typeKey || !rowName) return nullptr;
  for (const QuietRow& row : kQuietRows)
    if (*row.key && std::strcmp(row.key, typeKey) == 0 && names(row.row, rowName)) return row.text;
  return nullptr;
}

std::string quiet_row_notes_text(const char* typeKey) {
  std::string text;
  for (const QuietRow& row : kQuietRows)
    if (typeKey && *row.key && std::strcmp(row.key, typeKey) == 0)
      text += std::string("- `") + row.row + "` " + row.text + ".\n";
  return text;
}
