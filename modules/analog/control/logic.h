// The logic records: the stateless gates `not`, `and`, `nand`, `or`, `nor`, `xor`, `less` (true
// above 0.1, outputs exactly 1 or 0) and the flip-flop `toggle` with its reset input.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s" for every member.
ModuleRecord* create_logical_not(const char* creation_text);
ModuleRecord* create_logical_and(const char* creation_text);
ModuleRecord* create_logical_nand(const char* creation_text);
ModuleRecord* create_logical_or(const char* creation_text);
ModuleRecord* create_logical_nor(const char* creation_text);
ModuleRecord* create_logical_xor(const char* creation_text);
ModuleRecord* create_logical_less(const char* creation_text);
ModuleRecord* create_toggle(const char* creation_text);
