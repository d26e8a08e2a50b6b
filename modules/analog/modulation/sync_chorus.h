// `vn_sync_chorus`: a stereo modulated delay whose LFO is stepped by a clock (its own tempo clock
// or the clock at input 1), one cycle per tempo division; three effects by mode: a stereo chorus
// with feedback, a two-voice chorus, a flanger or vibrato.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_vn_sync_chorus(const char* creation_text);

enum SyncChorusId { kSyncChorusClockId = 1, kSyncChorusCoarseId = 2, kSyncChorusFineId = 3,
                    kSyncChorusStepsId = 4, kSyncChorusTempoId = 10, kSyncChorusDelayId = 16,
                    kSyncChorusMixId = 17, kSyncChorusSpreadId = 18, kSyncChorusModeId = 19,
                    kSyncChorusDepthId = 20, kSyncChorusFeedbackId = 21 };
enum SyncChorusMode { kSyncChorusStereo = 0, kSyncChorusTwoVoice = 1, kSyncChorusFlanger = 2 };
