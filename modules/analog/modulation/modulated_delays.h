// The modulated delays read through swept taps: `flanger`, a mono delay with feedback swept by a
// modulation input; `stereo_chorus`, two such lines with their own and a cross feedback; and
// `shifter`, a pitch shifter reading its line with two crossfaded taps one period apart.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %f %f %63s": rate, block size, delay (s), feedback, modulation, depth, name.
ModuleRecord* create_flanger(const char* creation_text);
ModuleRecord* create_stereo_chorus(const char* creation_text);
// "%f %d %63s".
ModuleRecord* create_shifter(const char* creation_text);

enum FlangerId { kFlangerDelayId = 1, kFlangerFeedbackId = 2, kFlangerModulationId = 3,
                 kFlangerDepthId = 4, kFlangerDelayReadoutId = 5 };
enum StereoChorusId { kChorusLeftDelayId = 1, kChorusRightDelayId = 2, kChorusLeftFeedbackId = 3,
                      kChorusRightFeedbackId = 4, kChorusCrossFeedbackId = 5,
                      kChorusModulationId = 6, kChorusDepthId = 7, kChorusLeftReadoutId = 8,
                      kChorusRightReadoutId = 9, kChorusInvertId = 10 };
enum ShifterId { kShifterCoarseId = 1, kShifterFineId = 2, kShifterRangeId = 3,
                 kShifterModulation1Id = 5, kShifterModulation2Id = 6,
                 kShifterFrequencyId = 9 };
