// The wahs: `auto_wah`, whose filter follows the input's level through a ten-stage envelope
// follower (a variant detects the RMS level over a narrower range), and `wah`, swept by its own
// sine LFO, free in cycles per minute or locked to a sync clock in tempo divisions.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for each.
ModuleRecord* create_auto_wah(const char* creation_text);
ModuleRecord* create_auto_wah_minus_20_db(const char* creation_text);
ModuleRecord* create_wah(const char* creation_text);

enum AutoWahId { kAutoWahCutoffId = 1, kAutoWahResonanceId = 2, kAutoWahDepthId = 3,
                 kAutoWahFollowId = 4, kAutoWahFilterId = 5 };
enum WahId { kWahCutoffId = 1, kWahResonanceId = 2, kWahDepthId = 3, kWahSyncIndexId = 4,
             kWahSpeedId = 5, kWahFilterId = 6 };
