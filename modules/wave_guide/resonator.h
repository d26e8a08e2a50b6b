// The inner `resonator` module of the organ and the flute: a general waveguide network with a
// note table, created with a default network that its owner replaces.
#pragma once

#include "modular/module_record.h"

// "%f %d %d %d %s": rate, block size, input count, output count, name; one radiating cylinder
// per input or output.
ModuleRecord* create_resonator(const char* creation_text);
