// The parameter ids every keyboard shares: stretch, error and, with a velocity output, the
// velocity curve.
#pragma once

constexpr int kKeyboardStretchId = 2;
constexpr int kKeyboardErrorId = 3;
constexpr int kKeyboardVelocityCurveId = 4;
