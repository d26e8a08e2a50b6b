// The partner resonators `mv_resonator` and `mv_reso_ks`: one struck object of nine types (string, beam, bar,
// membrane, plate, manual ratios as modal banks; closed and open tube), stereo listening.
#pragma once

#include "modular/module_record.h"

// "%f %d %d %63s": rate, block size, invert listening points (above 0), name; null when a field
// is missing or the rate unsupported.
ModuleRecord* create_mv_resonator(const char* creation_text);
// The Kaspin variant `mv_reso_ks`: the same record with inputs 7 to 10 for radius, opening, decay
// and damping-slope modulation; a strike at a new pitch silences the ringing modes first.
ModuleRecord* create_mv_reso_ks(const char* creation_text);

// Parameter ids; the y coordinates and the y modulation keep their defaults.
constexpr int kMvFrequencyId = 1;
constexpr int kMvInharmonicityId = 2;
constexpr int kMvFrequencyModId = 3;
constexpr int kMvAmpId = 10;
constexpr int kMvAmpFreqId = 11;
constexpr int kMvAmpModId = 12;
constexpr int kMvAmpHighpassId = 15;
constexpr int kMvDecayId = 20;
constexpr int kMvDecayModId = 21;
constexpr int kMvToneId = 22;
constexpr int kMvDecayMutedId = 23;
constexpr int kMvListenLeftXId = 30;
constexpr int kMvListenLeftYId = 31;
constexpr int kMvListenRightXId = 32;
constexpr int kMvListenRightYId = 33;
constexpr int kMvExciteXId = 34;
constexpr int kMvExciteYId = 35;
constexpr int kMvRatioId = 36;
constexpr int kMvExciteXModId = 37;
constexpr int kMvExciteYModId = 38;
constexpr int kMvExciteErrorId = 39;
constexpr int kMvMonoStereoId = 40;
constexpr int kMvQualityId = 45;
constexpr int kMvTypeId = 60;
constexpr int kMvTubeRadiusId = 71;
constexpr int kMvTubeOpeningId = 72;
constexpr int kMvManualF1Id = 81;
constexpr int kMvManualF2Id = 82;
constexpr int kMvManualF3Id = 83;
constexpr int kMvManualF4Id = 84;
constexpr int kMvInharmOpeningModId = 90;
// Type buttons 50..58 select type 0..8.
constexpr int kMvFirstTypeButtonId = 50;
