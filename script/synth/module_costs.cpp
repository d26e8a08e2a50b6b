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
    {"adar", 8, 8, {8, 8}},
    {"adsr", 9, 9, {9, 10}},
    {"after_touch", 2, 2, {2, 2}},
    {"and", 5, 5, {6, 6}},
    {"audio_in", 2, 2, {2, 2}},
    {"audio_out", 2, 2, {2, 2}},
    {"auto_wah", 15, 15, {15, 16}},
    {"auto_wah_minus_20_db", 17, 17, {17, 17}},
    {"bandpass2", 8, 8, {9, 8}},
    {"beam", 131, 27, {164, 218}},
    {"bowed_beam", 98, 43, {127, 163}},
    {"bowed_marimba", 75, 42, {96, 126}},
    {"bowed_membrane", 198, 44, {192, 192}},
    {"bowed_plate", 194, 43, {205, 193}},
    {"bowed_string", 269, 45, {256, 258}},
    {"brass", 553, 553, {574, 569}},
    {"breath_ctrl", 2, 2, {2, 2}},
    {"comb", 30, 30, {28, 28}},
    {"compressor", 15, 15, {15, 14}},
    {"constant", 2, 2, {2, 2}},
    {"corvello_distortion", 66, 66, {63, 63}},
    {"corvello_equalizer", 14, 14, {13, 14}},
    {"corvello_pitch_wheel_handler", 10, 10, {10, 10}},
    {"damper", 2, 2, {2, 2}},
    {"delay", 3, 3, {3, 3}},
    {"direct_delay_fade_envelope", 38, 38, {39, 44}},
    {"direct_midi_to_cv_basic", 7, 7, {7, 7}},
    {"direct_param_proxy", 2, 2, {2, 2}},
    {"direct_sync_lfo", 22, 22, {20, 20}},
    {"dist_waveshaper", 11, 11, {13, 11}},
    {"dist_waveshaper_with_tone", 13, 13, {12, 11}},
    {"distortion", 78, 78, {64, 63}},
    {"drevik2_low_cut", 30, 30, {31, 35}},
    {"drevik_2_chord_detector", 2, 2, {2, 2}},
    {"drevik_2_keyswitch", 3, 3, {3, 3}},
    {"drevik_2_strummer", 2, 2, {2, 2}},
    {"drevik_auto_chord", 2, 2, {2, 2}},
    {"drevik_auto_chord_immediate_refresh", 2, 2, {2, 2}},
    {"drevik_chord_detector", 2, 2, {2, 2}},
    {"drevik_eq", 30, 30, {31, 39}},
    {"drevik_keyswitch", 3, 3, {3, 3}},
    {"drevik_midi_to_cv", 17, 17, {16, 18}},
    {"drevik_mode_keyswitch", 6, 6, {6, 6}},
    {"drevik_side_chain_mixer", 12, 12, {11, 11}},
    {"drevik_slow_rms", 6, 6, {6, 7}},
    {"drevik_sort_keyswitch", 2, 2, {2, 2}},
    {"drevik_string_mapper", 2, 2, {2, 2}},
    {"drevik_string_mixer", 24, 24, {24, 25}},
    {"drevik_strummer", 2, 2, {2, 2}},
    {"drevik_strummer_tx4", 2, 2, {2, 2}},
    {"drevik_strummer_tx4_tolm", 2, 2, {2, 2}},
    {"drevik_strummer_tx4_vandry", 2, 2, {2, 2}},
    {"drevik_tone_modulation_amount", 47, 47, {47, 48}},
    {"electric_guitar_string", 193, 193, {193, 206}},
    {"electric_piano", 60, 60, {55, 57}},
    {"eq_3band", 14, 14, {14, 14}},
    {"eq_band", 13, 13, {13, 14}},
    {"flanger", 14, 14, {14, 14}},
    {"flute_resonator", 260, 260, {244, 249}},
    {"fork", 38, 38, {39, 37}},
    {"gain", 3, 3, {3, 3}},
    {"gain2", 6, 6, {6, 7}},
    {"gain3", 10, 10, {10, 10}},
    {"gain4", 12, 12, {13, 13}},
    {"gtr_amp", 12, 12, {11, 11}},
    {"guitar_amplifier", 254, 254, {254, 268}},
    {"guitar_cabinet", 68, 68, {69, 70}},
    {"guitar_cabinet_2", 37, 37, {36, 37}},
    {"guitar_pickup", 12, 12, {12, 12}},
    {"guitar_soundboard", 53, 53, {56, 54}},
    {"guitar_soundboard_tx3", 54, 54, {53, 55}},
    {"guitar_spring_reverb", 2, 2, {2, 2}},
    {"guitar_string", 139, 139, {129, 133}},
    {"guitar_string_tx3", 140, 140, {132, 134}},
    {"highpass1", 5, 5, {5, 5}},
    {"hold", 6, 6, {6, 7}},
    {"holder", 10, 10, {10, 11}},
    {"honest_polyvkey", 7, 7, {7, 8}},
    {"inverter", 3, 3, {3, 3}},
    {"itpolyvkey", 44, 2, {42, 41}},
    {"kaspin_custom_lfo", 46, 46, {42, 44}},
    {"kaspin_midi_modulation_source", 2, 2, {2, 2}},
    {"kaspin_noise_source", 35, 35, {34, 33}},
    {"kaspin_pitch_module", 10, 10, {10, 10}},
    {"kaspin_stereo_amp", 13, 13, {13, 12}},
    {"kaspin_stereo_volume", 7, 7, {7, 7}},
    {"keyboard", 7, 7, {7, 7}},
    {"knob", 3, 3, {3, 3}},
    {"less", 5, 5, {6, 5}},
    {"level", 2, 2, {2, 2}},
    {"level_rms", 8, 8, {8, 8}},
    {"lfo", 5, 5, {4, 5}},
    {"lin_gain", 3, 3, {3, 3}},
    {"lowpass1", 4, 4, {4, 4}},
    {"lowpass2", 5, 5, {5, 5}},
    {"magic_eq", 15, 15, {14, 14}},
    {"mallet", 14, 14, {15, 15}},
    {"mallet_noise_source", 128, 128, {125, 133}},
    {"mallet_pitch_modulator", 58, 58, {57, 58}},
    {"mallet_post_polyphony_mixer", 10, 10, {10, 9}},
    {"mallet_sf4", 15, 15, {15, 14}},
    {"marimba", 103, 26, {134, 163}},
    {"master_recorder_trig", 8, 8, {8, 8}},
    {"master_sync_input", 2, 2, {2, 2}},
    {"membrane", 256, 25, {239, 238}},
    {"micro_delay", 4, 4, {4, 4}},
    {"midi_all_notes_off", 2, 2, {2, 2}},
    {"midi_all_sound_off", 2, 2, {2, 2}},
    {"midi_channel_selector", 2, 2, {2, 2}},
    {"midi_damper_pedal", 2, 2, {2, 2}},
    {"midi_file_player_2", 5, 5, {5, 5}},
    {"midi_input", 2, 2, {2, 2}},
    {"midi_merger", 5, 5, {5, 5}},
    {"midi_merger_4", 10, 10, {10, 10}},
    {"midi_polyphony_manager", 11, 11, {11, 11}},
    {"midi_prepared_input", 2, 2, {2, 2}},
    {"midi_raw_input", 2, 2, {2, 2}},
    {"midi_raw_to_clean", 2, 2, {2, 2}},
    {"midi_to_cv_basic", 6, 6, {6, 6}},
    {"mix2", 6, 6, {6, 6}},
    {"mix3", 10, 10, {10, 10}},
    {"mix4", 12, 12, {13, 12}},
    {"mix5", 16, 16, {16, 16}},
    {"mixer_with_gain_3", 10, 10, {10, 10}},
    {"mixer_with_gain_4", 11, 11, {12, 11}},
    {"mod_wheel", 2, 2, {2, 2}},
    {"multi_effect", 57, 57, {57, 62}},
    {"multi_midi_file_player", 11, 11, {11, 11}},
    {"multichannel_audio_in", 2, 2, {2, 2}},
    {"mv_mallet", 28, 28, {28, 28}},
    {"mv_reso_ks", 302, 302, {288, 286}},
    {"mv_resonator", 279, 279, {270, 279}},
    {"mv_stereo_lfo", 13, 13, {14, 13}},
    {"nand", 6, 6, {6, 6}},
    {"noise", 2, 2, {2, 2}},
    {"noise_damper", 19, 19, {20, 22}},
    {"noise_mallet", 28, 28, {28, 27}},
    {"nor", 6, 6, {6, 6}},
    {"not", 3, 3, {3, 3}},
    {"ombrel_filter", 20, 20, {20, 20}},
    {"ombrel_gain", 3, 3, {3, 3}},
    {"ombrel_modulation_hub", 10, 10, {9, 9}},
    {"ombrel_stereo_crossfade", 6, 6, {7, 6}},
    {"on_off", 2, 2, {2, 2}},
    {"on_off2", 6, 6, {6, 6}},
    {"on_off3", 11, 11, {11, 11}},
    {"on_off4", 13, 13, {13, 13}},
    {"one_sample_pitch_wheel_source", 2, 2, {2, 2}},
    {"or", 6, 6, {6, 6}},
    {"organ", 59, 59, {60, 61}},
    {"panpot", 8, 8, {9, 8}},
    {"passthrough", 5, 5, {5, 5}},
    {"phaser", 21, 21, {21, 22}},
    {"pick_up", 6, 6, {7, 6}},
    {"pitch_wheel", 2, 2, {2, 2}},
    {"plain_gain", 3, 3, {3, 3}},
    {"plate", 257, 25, {250, 254}},
    {"plectre", 14, 14, {13, 12}},
    {"plus", 101, 6, {100, 105}},
    {"polykey", 30, 2, {33, 29}},
    {"polymixer", 110, 3, {104, 103}},
    {"polyvkey", 41, 2, {41, 47}},
    {"portamento", 14, 14, {14, 13}},
    {"repeater", 9, 9, {9, 10}},
    {"repeating_gate_signal", 2, 2, {2, 2}},
    {"res_2_input_mod", 13, 13, {14, 13}},
    {"res_mixer", 19, 19, {19, 20}},
    {"reverb", 36, 36, {38, 33}},
    {"reverberator", 21, 21, {22, 21}},
    {"rms", 6, 6, {6, 6}},
    {"saffrel_tremolo", 16, 16, {16, 16}},
    {"sbandpass2", 9, 9, {9, 9}},
    {"scaler_module", 3, 3, {3, 3}},
    {"selector2", 5, 5, {5, 5}},
    {"selector3", 8, 8, {8, 8}},
    {"selector4", 10, 10, {10, 10}},
    {"sequencer", 46, 46, {44, 44}},
    {"sequencer_cv", 45, 45, {46, 42}},
    {"sequencer_cv_s", 42, 42, {44, 43}},
    {"sequencer_dg", 43, 43, {43, 43}},
    {"sequencer_dg_s", 43, 43, {43, 42}},
    {"sequencer_sg", 43, 43, {41, 45}},
    {"sequencer_sg_s", 44, 44, {43, 40}},
    {"shifter", 45, 45, {47, 46}},
    {"slider", 3, 3, {3, 3}},
    {"smooth_stereo_selector", 53, 53, {52, 51}},
    {"soundboard", 16, 16, {15, 16}},
    {"spring_reverb", 11, 11, {10, 11}},
    {"static_delay", 5, 5, {5, 6}},
    {"stereo_audio_in", 2, 2, {2, 2}},
    {"stereo_audio_out", 5, 5, {5, 5}},
    {"stereo_chorus", 27, 27, {27, 28}},
    {"stereo_volume_with_side_chain", 12, 12, {12, 12}},
    {"string", 368, 27, {350, 328}},
    {"string_machine", 90, 90, {93, 101}},
    {"sync_delay", 9, 9, {9, 9}},
    {"sync_lfo", 10, 10, {10, 10}},
    {"sync_phaser", 27, 27, {27, 29}},
    {"sync_ping_pong_delay", 23, 23, {22, 24}},
    {"toggle", 7, 7, {7, 7}},
    {"tone_stack", 7, 7, {7, 7}},
    {"tone_wheel", 8, 8, {8, 8}},
    {"transport", 5, 5, {5, 5}},
    {"tremolo", 11, 11, {11, 11}},
    {"tremolo_with_wave_mix", 18, 18, {18, 18}},
    {"tube", 16, 16, {17, 18}},
    {"tube4", 30, 30, {34, 33}},
    {"vadar", 19, 19, {19, 19}},
    {"vadsr", 32, 32, {30, 30}},
    {"vbandpass2", 15, 15, {15, 15}},
    {"vca", 5, 5, {5, 5}},
    {"vco", 24, 24, {24, 24}},
    {"vcs", 10, 10, {10, 10}},
    {"vhighpass2", 15, 15, {14, 14}},
    {"vkeyboard", 8, 8, {8, 8}},
    {"vlowpass2", 14, 14, {15, 14}},
    {"vlowpass4", 17, 17, {18, 18}},
    {"vn_amp", 19, 19, {19, 19}},
    {"vn_amp_qm2", 20, 20, {19, 19}},
    {"vn_multimode_filter", 34, 34, {35, 34}},
    {"vn_noise", 2, 2, {2, 2}},
    {"vn_polyvkey", 46, 3, {44, 44}},
    {"vn_sync_chorus", 36, 36, {38, 35}},
    {"vn_sync_lfo", 21, 21, {21, 21}},
    {"vn_vadsr", 9, 9, {9, 9}},
    {"vn_vadsr2", 18, 18, {17, 17}},
    {"vn_vco", 20, 20, {21, 20}},
    {"vn_voltage_vibrato", 17, 17, {17, 17}},
    {"volume", 3, 3, {3, 3}},
    {"wah", 27, 27, {26, 26}},
    {"xor", 6, 6, {6, 6}},
    {"zub_big_eq", 13, 13, {12, 13}},
    {"zub_chorus", 27, 27, {29, 28}},
    {"zub_compressor", 18, 18, {17, 17}},
    {"zub_cvo_chorus", 35, 35, {33, 36}},
    {"zub_equalizer", 16, 16, {17, 15}},
    {"zub_flanger", 16, 16, {16, 16}},
    {"zub_limiter", 31, 31, {31, 32}},
    {"zub_mallet", 30, 30, {30, 29}},
    {"zub_resonator", 131, 131, {133, 135}},
    {"zub_st_compressor", 24, 24, {25, 25}},
    {"zub_stereo_chorus", 30, 30, {32, 30}},
};

// The table must stay sorted in exactly this byte order: capitals come before small letters and
// digits before the underscore, so "DirectModulationMatrixModule" leads the table and
// "drevik2_low_cut" comes before "drevik_2_chord_detector". A row added out of place can make the
// binary search miss it or its neighbours, and those types would then be charged as unknown ones.
bool key_before(const ModuleCost& cost, const char* key) { return std::strcmp(cost.key, key) < 0; }

// The exact row for a key, or null when the table has none; both forms of module_frame_cost turn
// that null into the highest cost. The key itself must not be null, since strcmp reads it.
const ModuleCost* find_cost(const char* key) {
  const ModuleCost* found = std::lower_bound(std::begin(kCosts), std::end(kCosts), key, key_before);
  // The search only gives the first row not before the key, which may be the end or a different
  // type. Asking for "mix6" lands on "mixer_with_gain_3", so the key is compared once more.
  return found != std::end(kCosts) && std::strcmp(found->key, key) == 0 ? found : nullptr;
}

// The charge for a type without a row: the largest figure at any of the three measured rates, so
// an unknown type never counts as cheaper than a known one. With the present rows that is 574,
// from "brass" at the second rate, and not the 553 of its first column.
unsigned highest_cost() {
  unsigned highest = 0;
  for (const ModuleCost& cost : kCosts)
    highest = std::max({highest, cost.nanoseconds, cost.higher[0], cost.higher[1]});
  return highest;
}

// The type's costliest frame at the rate, between the table's rows.
double costliest_at(const ModuleCost& cost, int rate) {
  // These figures pair by index with kModuleCostRates, so the order here has to follow the order
  // of the rates there.
  const unsigned at[] = {cost.nanoseconds, cost.higher[0], cost.higher[1]};
  // Picks the upper end of the segment the rate falls in. It starts at 1 so that upper - 1 is a
  // valid index, and stops at the last figure even when the rate lies beyond it.
  std::size_t upper = 1;
  while (upper + 1 < std::size(at) && rate > kModuleCostRates[upper]) ++upper;
  const int from = kModuleCostRates[upper - 1], to = kModuleCostRates[upper];
  // The clamp holds the end figures outside the measured range: a rate below the first gives the
  // first figure and one above the last gives the last, with no extrapolation. Neighbouring rates
  // must differ, or this divides by zero.
  const double along = std::clamp(static_cast<double>(rate - from) / (to - from), 0.0, 1.0);
  // The figures are unsigned and some fall as the rate rises, so the difference is taken in
  // double, where it can be negative. For "distortion", halfway between the first two rates, this
  // is 78 + (64 - 78) * 0.5 = 71; in unsigned arithmetic the difference would wrap to a huge
  // number.
  return at[upper - 1] + (double(at[upper]) - at[upper - 1]) * along;
}

// Being unsigned long long, it also widens the products it enters, which soon pass 32 bits: a
// bound of 5 milliseconds is already 5,000,000 nanoseconds.
constexpr unsigned long long kNanosecondsPerMillisecond = 1000000;

}  // namespace

// A view of the static table, not a copy, in key order; it stays valid for the whole run of the
// program.
std::span<const ModuleCost> module_costs() { return kCosts; }

// The full cost at the first measured rate, with no regard to the creation text. The longer form
// below also weighs the text and the rate.
unsigned module_frame_cost(const char* key) {
  const ModuleCost* cost = find_cost(key);
  return cost ? cost->nanoseconds : highest_cost();
}

// The cost of one module as it is really created. The row's figure is first reduced to what the
// creation text asks for, then scaled by how the type's cost changes with the rate, and finally
// rounded up.
unsigned module_frame_cost(const ZUBModuleTypeUse* type, const char* key, const char* init,
                           int rate) {
  const ModuleCost* cost = find_cost(key);
  // Returned as it is, with no scaling by share or rate, because the highest cost already covers
  // all three measured rates.
  if (!cost) return highest_cost();
  // Without a type there is nothing to weigh the creation text against, so the module counts in
  // full and init is not read.
  const double share = type ? creation_count_share(*type, init) : 1.0;
  // Moves from the least cost at share 0 to the full cost at share 1. For "polykey", with 30 and
  // 2, a share of 0.5 gives 2 + 28 * 0.5 = 16. Rows whose two figures are equal do not depend on
  // the share. The subtraction is unsigned, so a row's least must not exceed its nanoseconds.
  const double counted = cost->least + (cost->nanoseconds - cost->least) * share;
  // Multiplied before it is divided, so that a row's own figure comes back exactly.
  const double scaled = counted * costliest_at(*cost, rate) / cost->nanoseconds;
  // Rounding up keeps a fraction from being lost: "polykey" at half share and the second rate is
  // 16 * 33 / 30 = 17.6, charged as 18. It is also why the order of operations above matters, as
  // an error just over a whole number would add a nanosecond. The floor then lifts very small
  // results.
  return std::max(static_cast<unsigned>(std::ceil(scaled)), kModuleCostFloor);
}

// Nanoseconds per frame times frames per second gives the work for one second of sound, which is
// compared with the bound in the same unit. A cost exactly at the bound fits.
bool graph_cost_fits(unsigned long long frame_cost, int rate) {
  // A rate of zero or less counts as 1. Otherwise zero would let any graph fit, and a negative
  // rate would become a huge number in the unsigned cast. The cast also makes the product 64 bits
  // wide: 100,000 nanoseconds at 48,000 frames is 4,800,000,000, too much for 32.
  return frame_cost * static_cast<unsigned long long>(std::max(rate, 1)) <=
         kGraphCostBound.most * kNanosecondsPerMillisecond;
}

// The largest frame cost that graph_cost_fits accepts at this rate. The division rounds down, so
// the two agree: a whole cost fits exactly when it is no greater than this figure.
unsigned long long graph_frame_cost_bound(int rate) {
  // The same lower limit of 1 on the rate as in graph_cost_fits, here also needed to avoid
  // dividing by zero.
  return kGraphCostBound.most * kNanosecondsPerMillisecond /
         static_cast<unsigned long long>(std::max(rate, 1));
}

// The graph's work for one second of sound, in the unit of the bound, so that the two can be set
// side by side.
unsigned long long graph_work_milliseconds(unsigned long long frame_cost, int rate) {
  const unsigned long long work = frame_cost * static_cast<unsigned long long>(std::max(rate, 1));
  // Rounds up, so a graph just over the bound shows a figure above it and not one equal to it. A
  // frame cost of 21 at 48,000 frames is 1,008,000 nanoseconds and gives 2, while exactly
  // 1,000,000 gives 1 and no work gives 0.
  return (work + kNanosecondsPerMillisecond - 1) / kNanosecondsPerMillisecond;
}
