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

constexpr int kMvTypeId = 60;
constexpr int kMvQualityId = 45;
// Type buttons 50..58 select type 0..8.
constexpr int kMvFirstTypeButtonId = 50;
