// The selectors `selector2`, `selector3`, `selector4` (and the multi-effect's 25-input one): the
// input the "Position" knob picks is copied to the output, switched hard at a block boundary.
#pragma once

#include "modular/module_record.h"

// "%f %d %d %63s": sampling rate, block size (unused), input count, name.
ModuleRecord* create_selector(const char* creation_text);

constexpr int kSelectorPositionId = 1;
// Input counts beyond this are refused, as are counts below 1.
constexpr int kMaxSelectorInputs = 128;
