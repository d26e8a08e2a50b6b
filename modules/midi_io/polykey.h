// The polyphonic keyboards: `polykey` (gate and pitch per voice), `polyvkey` (and velocity) and
// the in-tune `itpolyvkey`, which retunes held chords and adds vibrato, glide and a muted lowest
// note. Voice k writes outputs 3k+1.. (2k+1.. on `polykey`, which declares 3 per voice too).
#pragma once

#include "modular/module_record.h"
#include "modules/midi_io/keyboard_parameters.h"

// Creation text "%f %d %f %d %d %63s": rate, channel handling, pitch-wheel range, MIDI channel,
// voices (1..32), instance name. Null for a bad text or voice count.
ModuleRecord* create_polykey(const char* creation_text);
ModuleRecord* create_polyvkey(const char* creation_text);
ModuleRecord* create_itpolyvkey(const char* creation_text);

// Parameter ids of the in-tune keyboard.
constexpr int kItTuningDepthId = 10;
constexpr int kItTuningTimeId = 11;
constexpr int kItTuningErrorId = 12;
constexpr int kItTuningOnOffId = 13;
constexpr int kItLowestTemperedId = 20;
constexpr int kItLowestMutedId = 21;
constexpr int kItVibratoOnOffId = 30;
constexpr int kItVibratoDepthId = 31;
constexpr int kItVibratoSpeedId = 32;
constexpr int kItVibratoErrorId = 33;
constexpr int kItVibratoDelayId = 34;
constexpr int kItVelocityCurveId = 40;
