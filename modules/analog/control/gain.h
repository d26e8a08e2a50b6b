// `gain`, `gain2`, `gain3`, `gain4`: one to four independent channels, each multiplying its
// input by a gain of 0..2 that glides over 4000 samples to every new setting.
#pragma once

#include "modular/module_record.h"

// "%f %d %d %63s" (sampling rate, block size, smooth flag, name) or "%f %d %63s"; the block size
// and the smooth flag are not used.
ModuleRecord* create_gain(const char* creation_text);
ModuleRecord* create_gain2(const char* creation_text);
ModuleRecord* create_gain3(const char* creation_text);
ModuleRecord* create_gain4(const char* creation_text);

// Channel c (1..4): its gain's id, and the id that sends it to unity.
constexpr int gain_channel_id(int channel) { return 2 * channel - 1; }
constexpr int gain_unity_id(int channel) { return 2 * channel; }

