// `vn_vco`: the oscillator of the vn_ family: a sine with an optional sub-octave, band-limited
// sawtooth and pulse (with a sub-octave or hard-synchronised to a master), and noise, tuned in
// octaves, semitones and fine steps, with a decaying pitch envelope started by a gate.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": sampling rate, block size (unused), name.
ModuleRecord* create_vn_vco(const char* creation_text);

enum VnVcoWave { kVnSine = 0, kVnSaw = 1, kVnPulse = 2, kVnNoise = 3, kVnSyncPulse = 4 };
