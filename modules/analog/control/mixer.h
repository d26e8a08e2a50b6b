// `plus`: the sum of n input signals with no gains, also created for the keys `mix2`..`mix5` and
// `polymixer` (every one saves as `plus`); the way a polyphonic patch's voices are summed.
#pragma once

#include "modular/module_record.h"

// "%f %d %d %63s": sampling rate, block size (unused), number of inputs, name. A count outside
// 1..kMaxPortCount gives no record.
ModuleRecord* create_plus(const char* creation_text);
