// The tube reverb `reverb`: three cylinders joined at one end, the source and the pick-up at the
// junction, every far end radiating.
#pragma once

#include "modular/module_record.h"

// "%f %d" then radius and length of each of the three tubes, then the name.
ModuleRecord* create_reverb(const char* creation_text);
