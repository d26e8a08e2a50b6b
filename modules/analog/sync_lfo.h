// `sync_lfo`: a low-frequency oscillator locked to a pulse clock (its own, from a tempo, or the
// sync input): it re-estimates its increment at every pulse so a cycle ends on the g-th pulse.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_sync_lfo(const char* creation_text);

enum SyncLfoId { kSyncLfoClockId = 1, kSyncLfoCoarseId = 2, kSyncLfoFineId = 3,
                 kSyncLfoStepsId = 4, kSyncLfoWaveId = 5, kSyncLfoPolarityId = 6,
                 kSyncLfoPulseWidthId = 7, kSyncLfoResetId = 9 };
enum SyncLfoWave { kSyncLfoTriangle = 0, kSyncLfoSquare = 1, kSyncLfoSine = 2, kSyncLfoRandom = 3 };
