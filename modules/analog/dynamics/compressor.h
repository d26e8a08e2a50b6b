// `compressor`, the older feed-forward compressor: input 1 attenuated by a power law of the
// envelope of the control signal on input 2 above a threshold, with attack and release smoothing
// and level and reduction LEDs for the panel.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size (unused), name.
ModuleRecord* create_compressor(const char* creation_text);

enum CompressorId {
  kCompressorInGainId = 1,
  kCompressorOutGainId = 2,
  kCompressorThresholdId = 3,
  kCompressorRatioId = 4,
  kCompressorOnOffId = 5,
  kCompressorAttackId = 6,
  kCompressorReleaseId = 7,
  kCompressorLevelInOutId = 9,
};

// The observer indices of the LED meters.
constexpr int kCompressorReductionLeds = 8;
constexpr int kCompressorLevelLeds = 10;
