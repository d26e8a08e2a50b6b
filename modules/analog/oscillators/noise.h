// The noise sources: `noise` (white, uniform on +-0.9) and `vn_noise` (white noise through a
// one-pole low-pass whose cutoff glides, with an on/off switch).
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for both.
ModuleRecord* create_noise(const char* creation_text);
ModuleRecord* create_vn_noise(const char* creation_text);

// The vn_noise cutoff's parameter id; the switch is the on/off id.
constexpr int kVnNoiseCutoffId = 2;

// The filter's coefficient is recomputed on one frame in this many.
constexpr int kVnNoiseUpdatePeriod = 101;
