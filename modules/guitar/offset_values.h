// What the guitar records save for a parameter shifted by an offset on its MIDI scale: the
// effective value as the reloaded base and offset give it again.
#pragma once

#include "modular/parameter.h"

// offset_parameter_value of base and offset once both are read back from their state texts, so
// that a reloaded record saves the same "_real" line again.
float offset_parameter_saved_value(const Parameter& base, const Parameter& offset);
