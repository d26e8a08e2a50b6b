// `panpot`: a mono signal spread over a left and a right output by a cubic pan curve, its
// position the angle moved by a modulation input; the gains glide every 101 samples.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %63s": sampling rate, block size (unused), angle 0..1 (0.5 when left out), range
// (unused), name.
ModuleRecord* create_panpot(const char* creation_text);

enum PanpotId { kPanpotAngleId = 1, kPanpotModulationId = 2 };

