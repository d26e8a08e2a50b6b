// The street organ `organ`: 61 cylindrical pipes, one per note from 36 to 96, blown by the flue
// excitation; each note change sounds its own pipe from silence with that pipe's voicing.
#pragma once

#include "modular/module_record.h"
#include "modules/wave_guide/flue_parameters.h"

// "%f %d %s": rate, block size, name. Inputs gate, driving pressure, pitch (octaves, 0 = note
// 60); one output.
ModuleRecord* create_organ(const char* creation_text);
