// The fixed filters: `lowpass1` and `highpass1` (one pole, set by the "Cutoff Frequency"
// knob), `lowpass2` and `bandpass2` (a resonant pole pair that glides to its knobs) and
// `sbandpass2` (a pole pair fixed at creation).
#pragma once

#include "modular/module_record.h"
#include "modules/analog/filters/filter_ids.h"

// "%f %d %f %63s": rate, block size (unused), cutoff in Hz, name.
ModuleRecord* create_lowpass1(const char* creation_text);
ModuleRecord* create_highpass1(const char* creation_text);
// "%f %d %f %f %63s": rate, block size (unused), frequency in Hz, resonance, name.
ModuleRecord* create_lowpass2(const char* creation_text);
ModuleRecord* create_bandpass2(const char* creation_text);
ModuleRecord* create_sbandpass2(const char* creation_text);
