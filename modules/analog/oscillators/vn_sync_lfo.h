// `vn_sync_lfo`: the VN family's LFO: sine, triangle, pulse, random step and random glide, free at
// a rate in cycles per minute or steered onto a clock input's edges in tempo divisions; a phase
// offset (or a random spread of it per voice), retrigger on a gate, one-shot cycles, a delay and
// fade-in started by the gate, and exponential rate and amplitude modulation inputs.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s". Inputs: 1 clock, 2 gate, 3 amplitude modulation, 4 rate modulation.
ModuleRecord* create_vn_sync_lfo(const char* creation_text);

enum VnSyncLfoId {
  kVnLfoClockId = 2, kVnLfoCoarseId = 3, kVnLfoFineId = 4, kVnLfoStepsId = 5, kVnLfoWaveId = 6,
  kVnLfoPolarityId = 7, kVnLfoPulseWidthId = 8, kVnLfoRestartId = 10, kVnLfoTempoId = 11,
  kVnLfoPhaseId = 12, kVnLfoDelayId = 14, kVnLfoFadeId = 15, kVnLfoResetOnGateId = 16,
  kVnLfoOnceId = 17, kVnLfoRateModId = 18, kVnLfoRateModInvId = 19, kVnLfoAmpModId = 20,
  kVnLfoAmpModInvId = 21
};
enum VnSyncLfoWave { kVnLfoSine = 0, kVnLfoTriangle = 1, kVnLfoPulse = 2, kVnLfoRandom = 3,
                     kVnLfoGlide = 4 };
