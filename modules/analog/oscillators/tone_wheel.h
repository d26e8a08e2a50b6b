// `tone_wheel`: one drawbar footage of one organ key, with a random contact delay and a bouncing
// key-click envelope on press and release, over four harmonic waveforms shared by all voices.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_tone_wheel(const char* creation_text);

enum ToneWheelId { kToneWheelFineId = 1, kToneWheelFootageId = 2, kToneWheelSwitchId = 3,
                   kToneWheelWaveId = 4, kToneWheelPitchModId = 5, kToneWheelNoiseId = 6,
                   kToneWheelFirstButtonId = 10, kToneWheelLastButtonId = 18 };
constexpr int kToneWheelEnvelope = 512;
