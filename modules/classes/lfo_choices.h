// The choice lists the tempo-synced LFOs share: seven waveforms, and the 22 sync rates with
// the cycle length, in whole notes, that each stands for.
#pragma once

#include "parameters/enum_parameter.h"

inline constexpr int kLfoSyncRateCount = 22;
inline constexpr float kLfoSyncBars[kLfoSyncRateCount] = {
    8,      6,       4,        3,      2,         1.5f,   1,         0.75f,
    0.5f,   0.375f,  1.0f / 3, 0.3125f, 0.25f,    0.1875f, 1.0f / 6, 0.125f,
    1.0f / 12, 0.0625f, 1.0f / 24, 0.03125f, 1.0f / 48, 0.015625f};

inline void init_lfo_waveform(EnumParameter& p, int id) {
  p.init(id, 0, "waveform", "Sine", "Square", "Triangle", "Ramp Up", "Ramp Down",
         "Sample and Hold", "Random Ramp", nullptr);
}

inline void init_lfo_sync_rate(EnumParameter& p, int id) {
  p.init(id, 13, "sync_rate", "8", "6", "4", "3", "2", "1.5", "1", "3/4", "1/2", "3/8", "1/3",
         "5/16", "1/4", "3/16", "1/6", "1/8", "1/12", "1/16", "1/24", "1/32", "1/48", "1/64",
         nullptr);
}
