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
    {"adar", 4, 4, {4, 4}},
    {"adsr", 4, 4, {4, 4}},
    {"after_touch", 2, 2, {2, 2}},
    {"and", 9, 9, {10, 10}},
    {"audio_in", 2, 2, {2, 2}},
    {"audio_out", 3, 3, {3, 3}},
    {"auto_wah", 28, 28, {28, 28}},
    {"auto_wah_minus_20_db", 28, 28, {21, 20}},
    {"bandpass2", 11, 11, {11, 11}},
    {"beam", 233, 44, {286, 358}},
    {"bowed_beam", 164, 111, {207, 281}},
    {"bowed_marimba", 177, 111, {216, 260}},
    {"bowed_membrane", 395, 110, {397, 391}},
    {"bowed_plate", 304, 98, {296, 293}},
    {"bowed_string", 391, 113, {424, 529}},
    {"brass", 432, 432, {529, 527}},
    {"breath_ctrl", 2, 2, {2, 2}},
    {"comb", 43, 43, {42, 43}},
    {"compressor", 16, 16, {16, 16}},
    {"constant", 2, 2, {2, 2}},
    {"corvello_distortion", 81, 81, {81, 83}},
    {"corvello_equalizer", 19, 19, {14, 13}},
    {"corvello_pitch_wheel_handler", 7, 7, {8, 8}},
    {"damper", 2, 2, {2, 2}},
    {"delay", 3, 3, {3, 3}},
    {"direct_delay_fade_envelope", 34, 34, {60, 60}},
    {"direct_midi_to_cv_basic", 7, 7, {7, 7}},
    {"direct_param_proxy", 2, 2, {2, 2}},
    {"direct_sync_lfo", 18, 18, {18, 18}},
    {"dist_waveshaper", 14, 14, {14, 14}},
    {"dist_waveshaper_with_tone", 12, 12, {12, 12}},
    {"distortion", 80, 80, {81, 81}},
    {"drevik2_low_cut", 65, 65, {65, 65}},
    {"drevik_2_chord_detector", 2, 2, {2, 2}},
    {"drevik_2_keyswitch", 2, 2, {2, 2}},
    {"drevik_2_strummer", 2, 2, {2, 2}},
    {"drevik_auto_chord", 2, 2, {2, 2}},
    {"drevik_auto_chord_immediate_refresh", 2, 2, {2, 2}},
    {"drevik_chord_detector", 2, 2, {2, 2}},
    {"drevik_eq", 31, 31, {32, 63}},
    {"drevik_keyswitch", 2, 2, {2, 2}},
    {"drevik_midi_to_cv", 16, 16, {15, 15}},
    {"drevik_mode_keyswitch", 6, 6, {6, 6}},
    {"drevik_side_chain_mixer", 21, 21, {19, 11}},
    {"drevik_slow_rms", 8, 8, {8, 8}},
    {"drevik_sort_keyswitch", 2, 2, {2, 2}},
    {"drevik_string_mapper", 2, 2, {2, 2}},
    {"drevik_string_mixer", 49, 49, {52, 52}},
    {"drevik_strummer", 2, 2, {2, 2}},
    {"drevik_strummer_tx4", 2, 2, {2, 2}},
    {"drevik_strummer_tx4_tolm", 2, 2, {2, 2}},
    {"drevik_strummer_tx4_vandry", 2, 2, {2, 2}},
    {"drevik_tone_modulation_amount", 45, 45, {45, 45}},
    {"electric_guitar_string", 139, 139, {149, 150}},
    {"electric_piano", 53, 53, {54, 50}},
    {"eq_3band", 24, 24, {24, 24}},
    {"eq_band", 12, 12, {12, 12}},
    {"flanger", 15, 15, {15, 15}},
    {"flute_resonator", 332, 332, {296, 263}},
    {"fork", 56, 56, {56, 55}},
    {"gain", 4, 4, {4, 4}},
    {"gain2", 10, 10, {9, 10}},
    {"gain3", 17, 17, {16, 17}},
    {"gain4", 20, 20, {20, 20}},
    {"gtr_amp", 20, 20, {20, 20}},
    {"guitar_amplifier", 178, 178, {178, 180}},
    {"guitar_cabinet", 72, 72, {75, 75}},
    {"guitar_cabinet_2", 66, 66, {66, 49}},
    {"guitar_pickup", 18, 18, {18, 18}},
    {"guitar_soundboard", 58, 58, {63, 84}},
    {"guitar_soundboard_tx3", 68, 68, {56, 57}},
    {"guitar_spring_reverb", 4, 4, {4, 4}},
    {"guitar_string", 209, 209, {163, 151}},
    {"guitar_string_tx3", 154, 154, {235, 163}},
    {"highpass1", 6, 6, {6, 6}},
    {"hold", 11, 11, {11, 7}},
    {"holder", 11, 11, {11, 11}},
    {"honest_polyvkey", 8, 8, {8, 7}},
    {"inverter", 2, 2, {2, 2}},
    {"itpolyvkey", 42, 2, {41, 43}},
    {"kaspin_custom_lfo", 35, 35, {35, 35}},
    {"kaspin_midi_modulation_source", 2, 2, {2, 2}},
    {"kaspin_noise_source", 23, 23, {23, 23}},
    {"kaspin_pitch_module", 10, 10, {10, 10}},
    {"kaspin_stereo_amp", 12, 12, {13, 13}},
    {"kaspin_stereo_volume", 7, 7, {7, 7}},
    {"keyboard", 5, 5, {5, 6}},
    {"knob", 4, 4, {4, 5}},
    {"less", 6, 6, {6, 6}},
    {"level", 2, 2, {2, 2}},
    {"level_rms", 8, 8, {8, 8}},
    {"lfo", 5, 5, {5, 5}},
    {"lin_gain", 4, 4, {4, 4}},
    {"lowpass1", 5, 5, {5, 5}},
    {"lowpass2", 6, 6, {6, 6}},
    {"magic_eq", 15, 15, {15, 17}},
    {"mallet", 22, 22, {22, 22}},
    {"mallet_noise_source", 40, 40, {38, 36}},
    {"mallet_pitch_modulator", 24, 24, {25, 25}},
    {"mallet_post_polyphony_mixer", 10, 10, {11, 10}},
    {"mallet_sf4", 15, 15, {15, 15}},
    {"marimba", 195, 32, {237, 160}},
    {"master_recorder_trig", 15, 15, {14, 14}},
    {"master_sync_input", 2, 2, {2, 2}},
    {"membrane", 241, 27, {260, 231}},
    {"micro_delay", 4, 4, {4, 4}},
    {"midi_all_notes_off", 3, 3, {3, 3}},
    {"midi_all_sound_off", 3, 3, {3, 3}},
    {"midi_channel_selector", 2, 2, {2, 2}},
    {"midi_damper_pedal", 2, 2, {3, 3}},
    {"midi_file_player_2", 5, 5, {5, 5}},
    {"midi_input", 2, 2, {2, 2}},
    {"midi_merger", 5, 5, {5, 5}},
    {"midi_merger_4", 10, 10, {10, 10}},
    {"midi_polyphony_manager", 9, 9, {9, 9}},
    {"midi_prepared_input", 2, 2, {2, 2}},
    {"midi_raw_input", 2, 2, {2, 2}},
    {"midi_raw_to_clean", 2, 2, {2, 2}},
    {"midi_to_cv_basic", 6, 6, {6, 6}},
    {"mix2", 6, 6, {6, 6}},
    {"mix3", 10, 10, {10, 10}},
    {"mix4", 12, 12, {12, 12}},
    {"mix5", 15, 15, {15, 15}},
    {"mixer_with_gain_3", 9, 9, {9, 9}},
    {"mixer_with_gain_4", 11, 11, {13, 12}},
    {"mod_wheel", 2, 2, {2, 2}},
    {"multi_effect", 63, 63, {57, 57}},
    {"multi_midi_file_player", 9, 9, {10, 9}},
    {"multichannel_audio_in", 2, 2, {2, 2}},
    {"mv_mallet", 17, 17, {17, 18}},
    {"mv_reso_ks", 349, 349, {350, 348}},
    {"mv_resonator", 260, 260, {260, 329}},
    {"mv_stereo_lfo", 13, 13, {13, 14}},
    {"nand", 10, 10, {9, 8}},
    {"noise", 2, 2, {2, 2}},
    {"noise_damper", 27, 27, {20, 20}},
    {"noise_mallet", 30, 30, {40, 40}},
    {"nor", 6, 6, {6, 6}},
    {"not", 4, 4, {4, 4}},
    {"ombrel_filter", 21, 21, {21, 21}},
    {"ombrel_gain", 3, 3, {3, 3}},
    {"ombrel_modulation_hub", 9, 9, {9, 9}},
    {"ombrel_stereo_crossfade", 6, 6, {6, 6}},
    {"on_off", 3, 3, {3, 3}},
    {"on_off2", 10, 10, {10, 10}},
    {"on_off3", 17, 17, {11, 10}},
    {"on_off4", 12, 12, {12, 12}},
    {"one_sample_pitch_wheel_source", 2, 2, {2, 2}},
    {"or", 10, 10, {11, 10}},
    {"organ", 261, 261, {474, 1136}},
    {"panpot", 14, 14, {13, 14}},
    {"passthrough", 7, 7, {8, 5}},
    {"phaser", 23, 23, {23, 23}},
    {"pick_up", 4, 4, {4, 4}},
    {"pitch_wheel", 2, 2, {2, 2}},
    {"plain_gain", 3, 3, {3, 2}},
    {"plate", 292, 24, {368, 241}},
    {"plectre", 11, 11, {11, 11}},
    {"plus", 162, 10, {163, 164}},
    {"polykey", 29, 2, {40, 32}},
    {"polymixer", 99, 3, {100, 100}},
    {"polyvkey", 41, 2, {41, 40}},
    {"portamento", 23, 23, {22, 22}},
    {"repeater", 14, 14, {14, 14}},
    {"repeating_gate_signal", 2, 2, {2, 2}},
    {"res_2_input_mod", 7, 7, {7, 7}},
    {"res_mixer", 15, 15, {15, 16}},
    {"reverb", 49, 49, {49, 52}},
    {"reverberator", 23, 23, {24, 23}},
    {"rms", 8, 8, {8, 8}},
    {"saffrel_tremolo", 16, 16, {16, 16}},
    {"sbandpass2", 10, 10, {10, 10}},
    {"scaler_module", 3, 3, {3, 3}},
    {"selector2", 5, 5, {5, 5}},
    {"selector3", 8, 8, {8, 14}},
    {"selector4", 13, 13, {13, 15}},
    {"sequencer", 62, 62, {62, 62}},
    {"sequencer_cv", 60, 60, {60, 59}},
    {"sequencer_cv_s", 62, 62, {62, 61}},
    {"sequencer_dg", 59, 59, {57, 56}},
    {"sequencer_dg_s", 64, 64, {60, 58}},
    {"sequencer_sg", 54, 54, {54, 55}},
    {"sequencer_sg_s", 61, 61, {58, 59}},
    {"shifter", 48, 48, {49, 49}},
    {"slider", 5, 5, {5, 4}},
    {"smooth_stereo_selector", 87, 87, {87, 80}},
    {"soundboard", 17, 17, {22, 26}},
    {"spring_reverb", 15, 15, {15, 15}},
    {"static_delay", 5, 5, {5, 6}},
    {"stereo_audio_in", 2, 2, {2, 2}},
    {"stereo_audio_out", 8, 8, {8, 8}},
    {"stereo_chorus", 28, 28, {45, 49}},
    {"stereo_volume_with_side_chain", 13, 13, {12, 12}},
    {"string", 572, 45, {553, 551}},
    {"string_machine", 66, 66, {86, 90}},
    {"sync_delay", 8, 8, {8, 8}},
    {"sync_lfo", 10, 10, {10, 10}},
    {"sync_phaser", 28, 28, {29, 31}},
    {"sync_ping_pong_delay", 20, 20, {21, 20}},
    {"toggle", 7, 7, {7, 7}},
    {"tone_stack", 13, 13, {13, 13}},
    {"tone_wheel", 8, 8, {8, 8}},
    {"transport", 5, 5, {5, 5}},
    {"tremolo", 21, 21, {20, 20}},
    {"tremolo_with_wave_mix", 17, 17, {17, 17}},
    {"tube", 31, 31, {28, 29}},
    {"tube4", 58, 58, {59, 60}},
    {"vadar", 15, 15, {15, 15}},
    {"vadsr", 22, 22, {22, 22}},
    {"vbandpass2", 24, 24, {24, 24}},
    {"vca", 7, 7, {8, 8}},
    {"vco", 32, 32, {29, 26}},
    {"vcs", 13, 13, {11, 11}},
    {"vhighpass2", 23, 23, {23, 23}},
    {"vkeyboard", 8, 8, {8, 8}},
    {"vlowpass2", 22, 22, {24, 23}},
    {"vlowpass4", 28, 28, {28, 28}},
    {"vn_amp", 35, 35, {35, 34}},
    {"vn_amp_qm2", 20, 20, {20, 20}},
    {"vn_multimode_filter", 57, 57, {56, 57}},
    {"vn_noise", 2, 2, {2, 2}},
    {"vn_polyvkey", 62, 3, {47, 45}},
    {"vn_sync_chorus", 39, 39, {40, 38}},
    {"vn_sync_lfo", 22, 22, {22, 22}},
    {"vn_vadsr", 14, 14, {14, 14}},
    {"vn_vadsr2", 15, 15, {15, 15}},
    {"vn_vco", 21, 21, {21, 21}},
    {"vn_voltage_vibrato", 16, 16, {17, 16}},
    {"volume", 4, 4, {4, 5}},
    {"wah", 29, 29, {29, 29}},
    {"xor", 6, 6, {6, 6}},
    {"zub_big_eq", 25, 25, {25, 25}},
    {"zub_chorus", 55, 55, {54, 55}},
    {"zub_compressor", 32, 32, {32, 30}},
    {"zub_cvo_chorus", 64, 64, {65, 65}},
    {"zub_equalizer", 24, 24, {24, 24}},
    {"zub_flanger", 18, 18, {26, 30}},
    {"zub_limiter", 46, 46, {45, 45}},
    {"zub_mallet", 17, 17, {17, 19}},
    {"zub_resonator", 89, 89, {93, 86}},
    {"zub_st_compressor", 45, 45, {45, 44}},
    {"zub_stereo_chorus", 58, 58, {56, 57}},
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
