// The struck modal core `multi_mode` and the bowed core `bowed_multi_mode`, and the geometry
// front-ends that build their mode data: string, beam, marimba bar, membrane and plate.
#pragma once

#include "modular/module_record.h"

// Creation text: rate, block size, requested modes, the token of the mode data a front-end has
// just registered, excitation row, listening row, spare, name, type word. Null for any text a
// front-end did not write in the same call.
ModuleRecord* create_multi_mode(const char* creation_text);
ModuleRecord* create_bowed_multi_mode(const char* creation_text);

// "%d %d" then the geometry (see each key's catalogue constants), the name last. Null when the
// text is short, a number is not finite, a size, frequency or decay is not positive, or the mode
// count lies outside 1..50.
ModuleRecord* create_string(const char* creation_text);
ModuleRecord* create_beam(const char* creation_text);
ModuleRecord* create_marimba(const char* creation_text);
ModuleRecord* create_membrane(const char* creation_text);
ModuleRecord* create_plate(const char* creation_text);
ModuleRecord* create_bowed_string(const char* creation_text);
ModuleRecord* create_bowed_beam(const char* creation_text);
ModuleRecord* create_bowed_marimba(const char* creation_text);
ModuleRecord* create_bowed_membrane(const char* creation_text);
ModuleRecord* create_bowed_plate(const char* creation_text);

// How many times a struck core (a record the five struck keys made) recomputed its modes since
// it was made: the work its inputs cost, whatever they carry.
unsigned long multi_mode_recomputations(const ModuleRecord* record);

// Parameter ids of both cores (the bowed core's amp_freq is 10, its freq_dev 32).
constexpr int kMultiModeAmplitudeId = 1;
constexpr int kMultiModeDampingId = 3;
constexpr int kMultiModeDampFreqId = 4;
constexpr int kMultiModeModulationId = 6;
constexpr int kMultiModeFreqDevId = 7;
constexpr int kMultiModeAmpFreqId = 8;
constexpr int kMultiModeAmpHighpassId = 9;
constexpr int kBowedForceId = 7;
constexpr int kBowedVelocityId = 8;
constexpr int kBowedNoiseId = 9;
constexpr int kBowedAmpFreqId = 10;
constexpr int kBowedFreqDevId = 32;
