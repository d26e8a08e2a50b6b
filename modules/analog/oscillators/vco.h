// `vco`: the general oscillator: sine, band-limited pulse and sawtooth (integrated windowed-sinc
// impulses), noise or band-limited impulse pairs, tuned by coarse, fine and range, with two
// exponential frequency modulations and a pulse-width modulation.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": sampling rate, block size (unused), name.
ModuleRecord* create_vco(const char* creation_text);

enum VcoWave { kVcoSine = 0, kVcoPulse = 1, kVcoSaw = 2, kVcoNoise = 3, kVcoImpulses = 4 };

// Parameter ids; the frequency is read back only.
enum VcoId { kVcoCoarseId = 1, kVcoFineId = 2, kVcoRangeId = 3, kVcoWaveId = 4, kVcoMod1Id = 5,
             kVcoMod2Id = 6, kVcoPulseWidthId = 7, kVcoPulseModId = 8, kVcoFrequencyId = 9 };
