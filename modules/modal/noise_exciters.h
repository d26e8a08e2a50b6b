// The noise exciters `noise_mallet` and `noise_damper`: a strike shaped by two one-pole stages,
// roughened by noise; the damper strikes when its trigger rises and again when trigger or gate
// fall, unless the sustain pedal of its channel is down.
#pragma once

#include "modular/module_record.h"
#include "modules/modal/mallet.h"

// "%f %d %f %f %63s": rate, block size, stiffness (Hz), strength, name; null when a field is
// missing or not finite or the rate is unsupported.
ModuleRecord* create_noise_mallet(const char* creation_text);
// Inputs: trigger, gate, stiffness modulation (octaves), one not read.
ModuleRecord* create_noise_damper(const char* creation_text);

// Both take the mallet's stiffness and strength ids, the noise mallet its trigger and first two
// modulation depths too; the damper's share of the release strike (0..1).
constexpr int kNoiseDamperBalanceId = 3;
