// The constant-power pan law of the panning and balance controls: the cubic through 0 at 0 that
// reaches 0.974 at a quarter, 6 sqrt 3 x (1 - x)(1 - 2x) spelt as its coefficients.
#pragma once

inline float pan_curve(float x) { return (x * x * 20.785267f + 10.392633f) * x + x * x * -31.177902f; }
