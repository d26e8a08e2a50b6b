// The dynamics modules of one design: `zub_compressor` (mono, detector on a control input),
// `zub_st_compressor` (stereo, linked detection, on/off crossfade) and `zub_limiter` (stereo,
// fixed settings, one frame of look-ahead, hard clip at full scale).
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_zub_compressor(const char* creation_text);
ModuleRecord* create_zub_st_compressor(const char* creation_text);
ModuleRecord* create_zub_limiter(const char* creation_text);

enum DynamicsId {
  kDynSideChainGainId = 10,
  kDynThresholdId = 11,
  kDynRatioId = 12,
  kDynAttackId = 13,
  kDynReleaseId = 14,
  kDynRmsOnId = 22,
  kDynSoftKneeOnId = 24,
  kDynOutputGainId = 30,
};

// Observer indices: LED indices of the compressors, their dB values, the limiter's LEDs.
enum DynamicsReport {
  kDynInputLeds = 15,
  kDynReductionLeds = 20,
  kDynOutputLeds = 31,
  kDynInputDb = 40,
  kDynReductionDb = 42,
  kDynOutputDb = 44,
  kLimiterReductionLed = 10,
  kLimiterClipLed = 20,
};

// What a meter reports for silence (and a switched-off compressor for its levels).
constexpr float kDynSilenceDb = -100000.0f;
