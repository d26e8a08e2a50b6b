// `tremolo`: the amplitude of an audio signal modulated by the module's own LFO on two outputs,
// in the same direction (mono) or in opposition (stereo); the LFO free in cycles per minute or
// locked to a sync clock in tempo divisions, its wave a blend of a triangle and a ramped square.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for each: the catalogue's tremolo (one audio input, version 1), the tremolo with
// clock and restart inputs (version 2), and the one that blends its waves freely and takes a
// right input of its own (version 3).
ModuleRecord* create_tremolo(const char* creation_text);
ModuleRecord* create_saffrel_tremolo(const char* creation_text);
ModuleRecord* create_tremolo_with_wave_mix(const char* creation_text);

enum TremoloId { kTremoloDepthId = 2, kTremoloWaveTypeId = 3, kTremoloWaveMixId = 4,
                 kTremoloMonoStereoId = 5, kTremoloSpeedId = 9, kTremoloSyncIndexId = 10,
                 kTremoloFrequencyId = 11 };
// Where the LFO's position (0 to 32) is reported.
constexpr int kTremoloIndicatorIndex = 6;
