// The plectrum exciter `plectre`: on a trigger the force rises toward its target and drops to 0
// once it passes 80 % of it, the moment the plectrum lets the string go.
#pragma once

#include "modular/module_record.h"
#include "modules/modal/mallet.h"

// "%f %d %f %f %63s": rate, block size, stiffness, strength, name; null when a field is missing
// or not finite or the rate is unsupported. Messages as the mallet's ids.
ModuleRecord* create_plectre(const char* creation_text);
