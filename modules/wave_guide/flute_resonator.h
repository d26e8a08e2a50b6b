// The recorder-like flute `flute_resonator`: the flue excitation blows a bore of thirteen
// sections with twelve tone holes; the pitch chooses a fingering, whose holes close gradually.
#pragma once

#include "modular/module_record.h"
#include "modules/wave_guide/flue_parameters.h"

// "%f %d %s": rate, block size, name. Inputs gate, driving pressure, pitch (octaves, 0 = note
// 60); one output.
ModuleRecord* create_flute_resonator(const char* creation_text);
