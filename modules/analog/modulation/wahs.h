// The wahs: `auto_wah`, whose filter follows the input's level through a ten-stage envelope
// follower (a variant detects the RMS level over a narrower range), and `wah`, swept by its own
// sine LFO, free in cycles per minute or locked to a sync clock in tempo divisions.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for each.
ModuleRecord* create_auto_wah(const char* creation_text);
ModuleRecord* create_auto_wah_minus_20_db(const char* creation_text);
ModuleRecord* create_wah(const char* creation_text);

enum WahId { kWahCutoffId = 1, kWahResonanceId = 2, kWahDepthId = 3, kWahSyncIndexId = 4,
             kWahSpeedId = 5, kWahFilterId = 6 };
// The auto-wah's first three controls are the wah's.
enum AutoWahId { kAutoWahCutoffId = kWahCutoffId, kAutoWahResonanceId = kWahResonanceId,
                 kAutoWahDepthId = kWahDepthId, kAutoWahFollowId = 4, kAutoWahFilterId = 5 };
