// `sync_lfo`: a low-frequency oscillator locked to a pulse clock (its own, from a tempo, or the
// sync input): it re-estimates its increment at every pulse so a cycle ends on the g-th pulse.
#pragma once

#include <cstddef>

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_sync_lfo(const char* creation_text);

// The tempo id is listed for hosts and scripts but not answered.
enum SyncLfoId { kSyncLfoClockId = 1, kSyncLfoCoarseId = 2, kSyncLfoFineId = 3,
                 kSyncLfoStepsId = 4, kSyncLfoWaveId = 5, kSyncLfoPolarityId = 6,
                 kSyncLfoPulseWidthId = 7, kSyncLfoTempoId = 8, kSyncLfoResetId = 9 };
// The seven settings' state names, in the message and state order (clock source, tempo coarse,
// tempo fine, steps, wave, polarity, pulse width), and the width of their name fields; the VN
// sync LFO writes the same lines first.
constexpr int kSyncLfoSettings = 7;
constexpr std::size_t kSyncLfoNameWidth = 21;
extern const char* const kSyncLfoSettingNames[kSyncLfoSettings];

enum SyncLfoWave { kSyncLfoTriangle = 0, kSyncLfoSquare = 1, kSyncLfoSine = 2, kSyncLfoRandom = 3 };
