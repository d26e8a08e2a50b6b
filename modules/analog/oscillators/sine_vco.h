// `vcs`: a table-lookup sine oscillator; coarse, fine, a harmonic range and the pitch input set
// its pitch, the second input adds linear frequency modulation.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_vcs(const char* creation_text);

enum VcsId { kVcsCoarseId = 1, kVcsFineId = 2, kVcsRangeId = 3, kVcsModId = 5, kVcsFmId = 6,
             kVcsFrequencyId = 9, kVcsRangeShownId = 10 };
