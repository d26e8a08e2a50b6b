// The tube modules: `tube`, one cylinder, and `tube4`, four in series; the source at the left
// end of the first, the termination and the pick-up at the right end of the last.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %d %s": rate, block size, radius, length, ending type (0 closed, else open), name.
ModuleRecord* create_tube(const char* creation_text);
// "%f %d" then radius and length of each of the four tubes, the ending type and the name.
ModuleRecord* create_tube4(const char* creation_text);
