// The fork resonator `fork`: tone bar, tine, its overtone and a low resonance driven by a force
// signal, with a damper gate and a pitch input in octaves.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size, name; null without a supported rate and a name.
ModuleRecord* create_fork(const char* creation_text);

// Message ids; id 0 carries a new sampling rate in Hz.
constexpr int kForkSamplingRateId = 0;
constexpr int kForkToneAmplitudeId = 1;
constexpr int kForkToneDampingId = 3;
constexpr int kForkTineAmplitudeId = 11;
constexpr int kForkTineDampingId = 13;
constexpr int kForkTineDampFreqId = 14;
constexpr int kForkTineBalanceId = 17;
constexpr int kForkNoisePitchId = 20;
constexpr int kForkNoiseAmplitudeId = 21;
constexpr int kForkNoiseDampingId = 23;
constexpr int kForkNoiseDampFreqId = 24;
constexpr int kForkReleaseTimeId = 37;
constexpr int kForkOldNewId = 40;
