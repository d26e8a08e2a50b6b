// The cost table of the graph's module types (module_costs.h), as benchmarks/module_costs prints
// it, and the graph's bound at a rate.
#include "script/synth/module_costs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "modular/type_repository.h"
#include "script/runtime/script_input_bounds.h"

namespace {

// DirectModulationMatrixModule needs its matrix in the creation text, so the benchmark cannot
// make it from its defaults: its row is set by hand, above the modulation hub it serves.
constexpr ModuleCost kCosts[] = {
    {"DirectModulationMatrixModule", 100, 100, {100, 100}},
    {"adar", 3, 3, {3, 3}},
    {"adsr", 3, 3, {3, 3}},
    {"after_touch", 2, 2, {2, 2}},
    {"and", 10, 10, {9, 10}},
    {"audio_in", 2, 2, {2, 2}},
    {"audio_out", 2, 2, {2, 2}},
    {"auto_wah", 16, 16, {16, 16}},
    {"auto_wah_minus_20_db", 27, 27, {27, 27}},
    {"bandpass2", 11, 11, {11, 8}},
    {"beam", 115, 24, {152, 192}},
    {"bowed_beam", 206, 109, {264, 338}},
    {"bowed_marimba", 174, 109, {212, 269}},
    {"bowed_membrane", 408, 111, {414, 410}},
    {"bowed_plate", 426, 99, {298, 295}},
    {"bowed_string", 542, 109, {537, 526}},
    {"brass", 355, 355, {496, 486}},
    {"breath_ctrl", 2, 2, {2, 2}},
    {"comb", 31, 31, {30, 30}},
    {"compressor", 10, 10, {10, 10}},
    {"constant", 2, 2, {2, 2}},
    {"corvello_distortion", 81, 81, {81, 81}},
    {"corvello_equalizer", 21, 21, {21, 21}},
    {"corvello_pitch_wheel_handler", 13, 13, {12, 12}},
    {"damper", 2, 2, {2, 2}},
    {"delay", 3, 3, {3, 3}},
    {"direct_delay_fade_envelope", 70, 70, {70, 70}},
    {"direct_midi_to_cv_basic", 7, 7, {7, 7}},
    {"direct_param_proxy", 2, 2, {2, 2}},
    {"direct_sync_lfo", 41, 41, {41, 41}},
    {"dist_waveshaper", 12, 12, {12, 12}},
    {"dist_waveshaper_with_tone", 18, 18, {18, 18}},
    {"distortion", 64, 64, {64, 64}},
    {"drevik2_low_cut", 26, 26, {27, 30}},
    {"drevik_2_chord_detector", 2, 2, {3, 2}},
    {"drevik_2_keyswitch", 3, 3, {3, 3}},
    {"drevik_2_strummer", 2, 2, {2, 2}},
    {"drevik_auto_chord", 2, 2, {2, 2}},
    {"drevik_auto_chord_immediate_refresh", 2, 2, {2, 2}},
    {"drevik_chord_detector", 4, 4, {4, 3}},
    {"drevik_eq", 26, 26, {26, 31}},
    {"drevik_keyswitch", 2, 2, {2, 2}},
    {"drevik_midi_to_cv", 28, 28, {28, 27}},
    {"drevik_mode_keyswitch", 6, 6, {6, 6}},
    {"drevik_side_chain_mixer", 13, 13, {13, 12}},
    {"drevik_slow_rms", 7, 7, {7, 7}},
    {"drevik_sort_keyswitch", 3, 3, {3, 3}},
    {"drevik_string_mapper", 4, 4, {4, 4}},
    {"drevik_string_mixer", 25, 25, {25, 25}},
    {"drevik_strummer", 3, 3, {4, 3}},
    {"drevik_strummer_tx4", 2, 2, {2, 3}},
    {"drevik_strummer_tx4_tolm", 3, 3, {2, 2}},
    {"drevik_strummer_tx4_vandry", 2, 2, {2, 2}},
    {"drevik_tone_modulation_amount", 51, 51, {49, 50}},
    {"electric_guitar_string", 148, 148, {157, 151}},
    {"electric_piano", 75, 75, {73, 79}},
    {"eq_3band", 15, 15, {15, 15}},
    {"eq_band", 18, 18, {20, 19}},
    {"flanger", 21, 21, {21, 22}},
    {"flute_resonator", 282, 282, {295, 292}},
    {"fork", 33, 33, {34, 34}},
    {"gain", 3, 3, {3, 3}},
    {"gain2", 6, 6, {6, 6}},
    {"gain3", 11, 11, {11, 11}},
    {"gain4", 13, 13, {13, 13}},
    {"gtr_amp", 19, 19, {20, 20}},
    {"guitar_amplifier", 161, 161, {160, 160}},
    {"guitar_cabinet", 62, 62, {63, 64}},
    {"guitar_cabinet_2", 57, 57, {57, 57}},
    {"guitar_pickup", 12, 12, {12, 12}},
    {"guitar_soundboard", 57, 57, {57, 56}},
    {"guitar_soundboard_tx3", 93, 93, {93, 93}},
    {"guitar_spring_reverb", 4, 4, {4, 4}},
    {"guitar_string", 135, 135, {136, 141}},
    {"guitar_string_tx3", 249, 249, {244, 247}},
    {"highpass1", 5, 5, {5, 5}},
    {"hold", 10, 10, {10, 10}},
    {"holder", 15, 15, {14, 14}},
    {"honest_polyvkey", 7, 7, {7, 7}},
    {"inverter", 4, 4, {5, 5}},
    {"itpolyvkey", 43, 2, {43, 42}},
    {"kaspin_custom_lfo", 36, 36, {36, 36}},
    {"kaspin_midi_modulation_source", 2, 2, {2, 2}},
    {"kaspin_noise_source", 24, 24, {24, 24}},
    {"kaspin_pitch_module", 11, 11, {11, 12}},
    {"kaspin_stereo_amp", 14, 14, {13, 13}},
    {"kaspin_stereo_volume", 7, 7, {7, 7}},
    {"keyboard", 7, 7, {7, 7}},
    {"knob", 3, 3, {3, 3}},
    {"less", 9, 9, {9, 9}},
    {"level", 2, 2, {3, 2}},
    {"level_rms", 10, 10, {10, 10}},
    {"lfo", 5, 5, {5, 5}},
    {"lin_gain", 3, 3, {3, 3}},
    {"lowpass1", 4, 4, {4, 4}},
    {"lowpass2", 5, 5, {5, 5}},
    {"magic_eq", 26, 26, {25, 26}},
    {"mallet", 24, 24, {24, 24}},
    {"mallet_noise_source", 43, 43, {40, 42}},
    {"mallet_pitch_modulator", 26, 26, {26, 26}},
    {"mallet_post_polyphony_mixer", 15, 15, {18, 17}},
    {"mallet_sf4", 22, 22, {21, 22}},
    {"marimba", 95, 38, {120, 219}},
    {"master_recorder_trig", 9, 9, {13, 13}},
    {"master_sync_input", 2, 2, {2, 2}},
    {"membrane", 323, 38, {312, 277}},
    {"micro_delay", 6, 6, {6, 5}},
    {"midi_all_notes_off", 2, 2, {2, 2}},
    {"midi_all_sound_off", 2, 2, {2, 3}},
    {"midi_channel_selector", 2, 2, {2, 2}},
    {"midi_damper_pedal", 2, 2, {2, 2}},
    {"midi_file_player_2", 5, 5, {5, 5}},
    {"midi_input", 2, 2, {2, 2}},
    {"midi_merger", 9, 9, {8, 9}},
    {"midi_merger_4", 11, 11, {17, 11}},
    {"midi_polyphony_manager", 4, 4, {4, 4}},
    {"midi_prepared_input", 2, 2, {2, 2}},
    {"midi_raw_input", 2, 2, {2, 2}},
    {"midi_raw_to_clean", 4, 4, {4, 4}},
    {"midi_to_cv_basic", 12, 12, {6, 6}},
    {"mix2", 11, 11, {11, 11}},
    {"mix3", 20, 20, {20, 20}},
    {"mix4", 25, 25, {24, 25}},
    {"mix5", 31, 31, {30, 31}},
    {"mixer_with_gain_3", 19, 19, {19, 19}},
    {"mixer_with_gain_4", 22, 22, {22, 22}},
    {"mod_wheel", 2, 2, {2, 2}},
    {"multi_effect", 54, 54, {54, 55}},
    {"multi_midi_file_player", 11, 11, {11, 11}},
    {"multichannel_audio_in", 2, 2, {2, 2}},
    {"mv_mallet", 18, 18, {19, 18}},
    {"mv_reso_ks", 283, 283, {283, 280}},
    {"mv_resonator", 267, 267, {271, 267}},
    {"mv_stereo_lfo", 23, 23, {23, 23}},
    {"nand", 10, 10, {10, 10}},
    {"noise", 2, 2, {2, 2}},
    {"noise_damper", 27, 27, {19, 19}},
    {"noise_mallet", 41, 41, {41, 41}},
    {"nor", 9, 9, {9, 10}},
    {"not", 5, 5, {5, 5}},
    {"ombrel_filter", 21, 21, {21, 28}},
    {"ombrel_gain", 4, 4, {4, 4}},
    {"ombrel_modulation_hub", 17, 17, {9, 9}},
    {"ombrel_stereo_crossfade", 11, 11, {11, 11}},
    {"on_off", 3, 3, {4, 3}},
    {"on_off2", 12, 12, {12, 12}},
    {"on_off3", 22, 22, {22, 21}},
    {"on_off4", 26, 26, {26, 25}},
    {"one_sample_pitch_wheel_source", 2, 2, {3, 2}},
    {"or", 6, 6, {6, 10}},
    {"organ", 270, 270, {466, 905}},
    {"panpot", 9, 9, {9, 9}},
    {"passthrough", 9, 9, {9, 9}},
    {"phaser", 28, 28, {28, 28}},
    {"pick_up", 7, 7, {7, 7}},
    {"pitch_wheel", 2, 2, {2, 2}},
    {"plain_gain", 5, 5, {5, 5}},
    {"plate", 332, 39, {327, 327}},
    {"plectre", 21, 21, {21, 21}},
    {"plus", 219, 11, {216, 207}},
    {"polykey", 28, 2, {28, 28}},
    {"polymixer", 212, 4, {204, 196}},
    {"polyvkey", 43, 3, {41, 46}},
    {"portamento", 20, 20, {20, 20}},
    {"repeater", 10, 10, {10, 10}},
    {"repeating_gate_signal", 2, 2, {2, 2}},
    {"res_2_input_mod", 8, 8, {8, 7}},
    {"res_mixer", 16, 16, {16, 16}},
    {"reverb", 38, 38, {35, 34}},
    {"reverberator", 32, 32, {31, 23}},
    {"rms", 6, 6, {6, 6}},
    {"saffrel_tremolo", 35, 35, {35, 36}},
    {"sbandpass2", 10, 10, {9, 9}},
    {"scaler_module", 3, 3, {3, 3}},
    {"selector2", 8, 8, {8, 8}},
    {"selector3", 14, 14, {12, 16}},
    {"selector4", 19, 19, {19, 19}},
    {"sequencer", 89, 89, {88, 88}},
    {"sequencer_cv", 85, 85, {84, 79}},
    {"sequencer_cv_s", 62, 62, {55, 82}},
    {"sequencer_dg", 83, 83, {82, 80}},
    {"sequencer_dg_s", 84, 84, {83, 80}},
    {"sequencer_sg", 85, 85, {78, 80}},
    {"sequencer_sg_s", 84, 84, {82, 83}},
    {"shifter", 74, 74, {74, 72}},
    {"slider", 3, 3, {3, 3}},
    {"smooth_stereo_selector", 106, 106, {107, 106}},
    {"soundboard", 16, 16, {16, 15}},
    {"spring_reverb", 11, 11, {10, 10}},
    {"static_delay", 5, 5, {6, 7}},
    {"stereo_audio_in", 2, 2, {2, 2}},
    {"stereo_audio_out", 5, 5, {5, 5}},
    {"stereo_chorus", 45, 45, {45, 46}},
    {"stereo_volume_with_side_chain", 19, 19, {19, 18}},
    {"string", 325, 24, {319, 311}},
    {"string_machine", 102, 102, {107, 107}},
    {"sync_delay", 13, 13, {13, 13}},
    {"sync_lfo", 20, 20, {20, 20}},
    {"sync_phaser", 41, 41, {40, 41}},
    {"sync_ping_pong_delay", 27, 27, {29, 30}},
    {"toggle", 12, 12, {11, 11}},
    {"tone_stack", 7, 7, {7, 7}},
    {"tone_wheel", 9, 9, {13, 13}},
    {"transport", 5, 5, {5, 5}},
    {"tremolo", 11, 11, {11, 11}},
    {"tremolo_with_wave_mix", 33, 33, {32, 31}},
    {"tube", 17, 17, {19, 17}},
    {"tube4", 30, 30, {30, 30}},
    {"vadar", 10, 10, {10, 9}},
    {"vadsr", 15, 15, {14, 14}},
    {"vbandpass2", 16, 16, {16, 16}},
    {"vca", 5, 5, {5, 5}},
    {"vco", 26, 26, {28, 26}},
    {"vcs", 14, 14, {14, 13}},
    {"vhighpass2", 15, 15, {15, 15}},
    {"vkeyboard", 8, 8, {7, 7}},
    {"vlowpass2", 15, 15, {15, 15}},
    {"vlowpass4", 18, 18, {18, 18}},
    {"vn_amp", 21, 21, {21, 21}},
    {"vn_amp_qm2", 41, 41, {40, 39}},
    {"vn_multimode_filter", 36, 36, {35, 35}},
    {"vn_noise", 2, 2, {2, 2}},
    {"vn_polyvkey", 47, 3, {44, 44}},
    {"vn_sync_chorus", 54, 54, {57, 55}},
    {"vn_sync_lfo", 22, 22, {23, 22}},
    {"vn_vadsr", 9, 9, {10, 13}},
    {"vn_vadsr2", 19, 19, {18, 18}},
    {"vn_vco", 38, 38, {38, 37}},
    {"vn_voltage_vibrato", 12, 12, {12, 12}},
    {"volume", 3, 3, {3, 3}},
    {"wah", 27, 27, {27, 27}},
    {"xor", 10, 10, {11, 11}},
    {"zub_big_eq", 13, 13, {13, 13}},
    {"zub_chorus", 49, 49, {50, 51}},
    {"zub_compressor", 19, 19, {19, 19}},
    {"zub_cvo_chorus", 58, 58, {58, 56}},
    {"zub_equalizer", 16, 16, {16, 16}},
    {"zub_flanger", 29, 29, {28, 28}},
    {"zub_limiter", 33, 33, {32, 33}},
    {"zub_mallet", 18, 18, {18, 18}},
    {"zub_resonator", 56, 56, {56, 57}},
    {"zub_st_compressor", 26, 26, {26, 26}},
    {"zub_stereo_chorus", 50, 50, {48, 51}},
};

bool key_before(const ModuleCost& cost, const char* key) { return std::strcmp(cost.key, key) < 0; }

const ModuleCost* find_cost(const char* key) {
  const ModuleCost* found = std::lower_bound(std::begin(kCosts), std::end(kCosts), key, key_before);
  return found != std::end(kCosts) && std::strcmp(found->key, key) == 0 ? found : nullptr;
}

unsigned highest_cost() {
  unsigned highest = 0;
  for (const ModuleCost& cost : kCosts)
    highest = std::max({highest, cost.nanoseconds, cost.higher[0], cost.higher[1]});
  return highest;
}

// The type's costliest frame at the rate, between the table's rows.
double costliest_at(const ModuleCost& cost, int rate) {
  const unsigned at[] = {cost.nanoseconds, cost.higher[0], cost.higher[1]};
  std::size_t upper = 1;
  while (upper + 1 < std::size(at) && rate > kModuleCostRates[upper]) ++upper;
  const int from = kModuleCostRates[upper - 1], to = kModuleCostRates[upper];
  const double along = std::clamp(static_cast<double>(rate - from) / (to - from), 0.0, 1.0);
  return at[upper - 1] + (double(at[upper]) - at[upper - 1]) * along;
}

constexpr unsigned long long kNanosecondsPerMillisecond = 1000000;

}  // namespace

std::span<const ModuleCost> module_costs() { return kCosts; }

unsigned module_frame_cost(const char* key) {
  const ModuleCost* cost = find_cost(key);
  return cost ? cost->nanoseconds : highest_cost();
}

unsigned module_frame_cost(const ZUBModuleTypeUse* type, const char* key, const char* init,
                           int rate) {
  const ModuleCost* cost = find_cost(key);
  if (!cost) return highest_cost();
  const double share = type ? creation_count_share(*type, init) : 1.0;
  const double counted = cost->least + (cost->nanoseconds - cost->least) * share;
  // Multiplied before it is divided, so that a row's own figure comes back exactly.
  const double scaled = counted * costliest_at(*cost, rate) / cost->nanoseconds;
  return std::max(static_cast<unsigned>(std::ceil(scaled)), kModuleCostFloor);
}

bool graph_cost_fits(unsigned long long frame_cost, int rate) {
  return frame_cost * static_cast<unsigned long long>(std::max(rate, 1)) <=
         kGraphCostBound.most * kNanosecondsPerMillisecond;
}

unsigned long long graph_frame_cost_bound(int rate) {
  return kGraphCostBound.most * kNanosecondsPerMillisecond /
         static_cast<unsigned long long>(std::max(rate, 1));
}

unsigned long long graph_work_milliseconds(unsigned long long frame_cost, int rate) {
  const unsigned long long work = frame_cost * static_cast<unsigned long long>(std::max(rate, 1));
  return (work + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
}
