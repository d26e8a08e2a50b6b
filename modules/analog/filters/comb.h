// `comb`, the feedback comb filter: a delay of one period of a base frequency set in octaves by
// coarse, fine and range, moved per sample by two modulation inputs, fed back into itself.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_comb(const char* creation_text);

constexpr int kCombCoarseId = 1;
constexpr int kCombFineId = 2;
constexpr int kCombRangeId = 3;
constexpr int kCombDepth1Id = 5;
constexpr int kCombDepth2Id = 6;
constexpr int kCombFeedbackId = 7;
// Answered only: the base frequency in whole Hz.
constexpr int kCombFrequencyId = 9;
