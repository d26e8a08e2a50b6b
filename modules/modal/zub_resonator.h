// `zub_resonator`: the instrument's own two-body resonator as a module record: ten inputs
// (damper gate, force, pitches, pitch modulation, velocities), two equal audio outputs.
#pragma once

#include "modular/module_record.h"

// Creation text "%f %d %63s": sampling rate, block size (unused), instance name; null when the
// head is missing or the record cannot be allocated.
ModuleRecord* create_zub_resonator(const char* creation_text);

// Parameter ids of the selector groups and their parameters.
constexpr int kResonatorTopologyId = 300;
constexpr int kResonatorTypeAId = 60;
constexpr int kResonatorTypeBId = 260;
