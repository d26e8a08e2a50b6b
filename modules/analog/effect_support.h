// What the effect records share beyond the family's support: a parameter's value as the sound
// uses it. Physical-value messages and creation texts may set a value beyond the parameter's
// range; the effects use it held to the range, where their filters stay stable.
#pragma once

#include "modular/parameter.h"

inline float held_value(const Parameter& p) { return p.heldToRange(p.getValue()); }
