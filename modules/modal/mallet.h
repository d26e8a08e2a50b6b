// The mallet exciter `mallet` and its variant `mallet_sf4`: a delayed impulse through four
// one-pole low-pass sections at the mallet's stiffness. Both records store the key "mallet".
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %63s": rate, block size, stiffness (Hz), strength, name. Null when a field is
// missing or not finite or the rate is unsupported.
ModuleRecord* create_mallet(const char* creation_text);
// Rate, block size and name; stiffness 500 Hz, strength 1 and the square-law depths.
ModuleRecord* create_mallet_sf4(const char* creation_text);

// Message ids of the mallet and the plectrum alike.
constexpr int kExciterCutoffId = 1;
constexpr int kExciterStrengthId = 2;
constexpr int kExciterTriggerId = 3;
constexpr int kExciterMod1Id = 4;
constexpr int kExciterMod2Id = 5;
constexpr int kExciterMod3Id = 6;
