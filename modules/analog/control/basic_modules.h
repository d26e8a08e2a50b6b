// The four small control records without parameters: `constant` (a DC source), `level` (a VU
// meter reporting to the observer), `vca` (the product of two inputs) and `rms` (a follower).
#pragma once

#include "modular/module_record.h"

// "%f %d %f %63s": sampling rate, block size (unused), output value (1.0 when left out), name.
ModuleRecord* create_constant(const char* creation_text);
// "%f %d %63s" for the meter and the amplifier.
ModuleRecord* create_level(const char* creation_text);
ModuleRecord* create_vca(const char* creation_text);
// "%f %d %f %63s": sampling rate, block size, cutoff in Hz (10 when left out), name.
ModuleRecord* create_rms(const char* creation_text);

// What the meter reports: LEDs 1..15, then these.
constexpr int kLevelBarIndex = 20;
constexpr int kLevelClipIndex = 21;
constexpr int kLevelPeakIndex = 22;
