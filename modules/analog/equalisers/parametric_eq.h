// `zub_equalizer` and `corvello_equalizer`: a low shelf, two peaking mid bands and a high shelf in
// series with smoothed controls and an on/off crossfade; the second type can switch to an older
// design of first-order shelves and per-frame coefficient ramps.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_zub_equalizer(const char* creation_text);
ModuleRecord* create_corvello_equalizer(const char* creation_text);

enum ParametricEqId {
  kEqLowGainId = 10,
  kEqLowFreqId = 14,
  kEqMid1GainId = 20,
  kEqMid1FreqId = 22,
  kEqMid1QId = 24,
  kEqMid2GainId = 30,
  kEqMid2FreqId = 32,
  kEqMid2QId = 34,
  kEqHighGainId = 40,
  kEqHighFreqId = 44,
  kEqRmsOnId = 50,
  kEqSoftKneeOnId = 52,
  kEqCompatId = 1010,
};
