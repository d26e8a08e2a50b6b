// What the mallet and the plectrum share: their creation text (rate, block size, stiffness,
// strength, name), their five stored fields, the state lines of those fields and the reports
// after a load; and what the mallet and the noise exciters share: their held powers of two and
// corner angles.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "dsp/fast_exp2.h"
#include "modular/module_factory.h"

struct t_exciter_fields {
  float cutoff = 0, strength = 0;
  float mod1 = 0, mod2 = 0, mod3 = 0;
};

// "%f %d %f %f %63s"; false when a field is missing or not finite, or the rate unsupported.
bool exciter_read_creation(const char* text, CreationHead& head, t_exciter_fields& fields);
// The exciters' state lines: each key in this many characters.
constexpr std::size_t kExciterKeyWidth = 14;
// Five lines " cutoff", " strength", " mod1", " mod2", " mod3".
void exciter_save(const t_exciter_fields& fields, std::ostream& stream, const char* indentation);
// Reads the block up to its "}": each value held to the range that keeps the exciter's filters
// finite. Reports the stiffness, strength and depth ids after it; -1 when the text ends first.
int exciter_load(ModuleRecord* record, t_exciter_fields& fields, std::istream& stream);
// The limits a loaded or created stiffness is held to, in Hz.
constexpr float kLowestExciterCutoff = 1;
constexpr float kHighestExciterCutoff = 100000;
float exciter_cutoff_held(float cutoff);

// Strength and depths beyond these only push a strike past what a float holds.
constexpr float kLargestExciterStrength = 16;
constexpr float kLargestExciterDepth = 16;

// Exponents of the strikes' powers of two: beyond these a float holds no result.
constexpr float kLargestExciterExponent = 64;
inline float exciter_power_of_two(float x) {
  return fast_exp2(std::clamp(x, -kLargestExciterExponent, kLargestExciterExponent));
}

// Corner angles per sample: 0 would hold a section's memory for ever, infinity make it not a
// number (which gives the lowest).
constexpr float kLowestExciterAngle = 1e-6f;
constexpr float kHighestExciterAngle = 1e6f;
inline float exciter_angle_held(float w) {
  return w >= kLowestExciterAngle ? std::fmin(w, kHighestExciterAngle) : kLowestExciterAngle;
}
