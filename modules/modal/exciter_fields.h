// What the mallet and the plectrum share: their creation text (rate, block size, stiffness,
// strength, name), their five stored fields, the state lines of those fields and the reports
// after a load.
#pragma once

#include <iosfwd>
#include <string>

#include "modular/module_factory.h"

struct t_exciter_fields {
  float cutoff = 0, strength = 0;
  float mod1 = 0, mod2 = 0, mod3 = 0;
};

// "%f %d %f %f %63s"; false when a field is missing or not finite, or the rate unsupported.
bool exciter_read_creation(const char* text, CreationHead& head, t_exciter_fields& fields);
// Five lines " cutoff", " strength", " mod1", " mod2", " mod3", each key in 14 characters.
void exciter_save(const t_exciter_fields& fields, std::ostream& stream, const char* indentation);
// Reads the block up to its "}": each value held to the range that keeps the exciter's filters
// finite. Reports ids 1, 2, 4, 5 and 6 after it; -1 when the text ends first.
int exciter_load(ModuleRecord* record, t_exciter_fields& fields, std::istream& stream);
// The limits a loaded or created stiffness is held to, in Hz.
constexpr float kLowestExciterCutoff = 1;
constexpr float kHighestExciterCutoff = 100000;
float exciter_cutoff_held(float cutoff);
