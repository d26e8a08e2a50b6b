// The constant-power pan law of the panning and balance controls: the cubic through 0 at 0 that
// reaches 0.974 at a quarter: the sine cubic over its first quarter.
#pragma once

#include "dsp/sine_poly.h"

inline float pan_curve(float x) { return sine_cubic(x); }
