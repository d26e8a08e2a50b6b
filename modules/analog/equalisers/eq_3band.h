// `eq_3band`, the three-band equaliser: a first-order low shelf, a peak and a first-order high
// shelf in series, then an output amplitude.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_eq_3band(const char* creation_text);
ModuleRecord* build_eq_3band(const char* creation_text);

enum Eq3BandId {
  kEq3LowCutoffId = 2,
  kEq3LowGainId = 3,
  kEq3PeakCutoffId = 4,
  kEq3PeakGainId = 5,
  kEq3PeakQId = 6,
  kEq3HighCutoffId = 7,
  kEq3HighGainId = 8,
  kEq3AmplitudeId = 9,
};
