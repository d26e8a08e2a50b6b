// `zub_big_eq`, the six-band equaliser: bands of a selectable shape in series, an output gain,
// radio buttons for the shapes and a bank of six memories (the user's own and five curves).
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_zub_big_eq(const char* creation_text);

// Band k (1..6): gain 20k - 10, frequency 20k - 9, Q 20k - 8, on 20k - 6, type 20k - 4, and the
// type buttons 20k .. 20k + 4 (types 1..5).
constexpr int big_eq_gain_id(int band) { return 20 * band - 10; }
constexpr int big_eq_freq_id(int band) { return 20 * band - 9; }
constexpr int big_eq_q_id(int band) { return 20 * band - 8; }
constexpr int big_eq_on_id(int band) { return 20 * band - 6; }
constexpr int big_eq_type_id(int band) { return 20 * band - 4; }
constexpr int big_eq_type_button(int band, int type) { return 20 * band + type - 1; }
constexpr int kBigEqMainGainId = 130;
constexpr int kBigEqMemoryButton0 = 140;  // 140..145: memories 0..5
constexpr int kBigEqMainMemId = 150;
