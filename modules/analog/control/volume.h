// `volume` (also created for `slider`) and `knob`: one channel times a gain of 0..2 held in the
// parameter `amplitude` (square law on the MIDI scale) and glided over 4000 samples.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %d %63s" or "%f %d %f %63s": sampling rate, block size (unused), initial gain, an
// unused integer, name. The gain is held to 0..2; left out, it is 0.
ModuleRecord* create_volume(const char* creation_text);
// The volume record saved under the key "knob".
ModuleRecord* create_knob(const char* creation_text);

// The gain, and the message that sends it to unity.
constexpr int kVolumeAmplitudeId = 1;
constexpr int kVolumeUnityId = 2;

