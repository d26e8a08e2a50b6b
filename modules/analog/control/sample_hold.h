// `hold`, the sample and hold (input 2 taken at each rising edge of input 1, or by the "Hold"
// control), and `inverter`, the sign flip.
#pragma once

#include "modular/module_record.h"

// "%d %63s": block size (unused) and name; this text carries no rate.
ModuleRecord* create_hold(const char* creation_text);
// "%f %d %63s".
ModuleRecord* create_inverter(const char* creation_text);

// The "Hold" control's parameter id.
constexpr int kHoldControlId = 1;
