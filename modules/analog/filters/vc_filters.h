// The voltage-controlled filters `vlowpass2`, `vhighpass2`, `vlowpass4` and `vbandpass2`: a
// resonant pole pair whose angle follows two modulation inputs in octaves.
#pragma once

#include "modular/module_record.h"
#include "modules/analog/filters/filter_ids.h"

// "%f %d %f %f %63s": rate, block size (unused), frequency in Hz, resonance, name.
ModuleRecord* create_vlowpass2(const char* creation_text);
ModuleRecord* create_vhighpass2(const char* creation_text);
ModuleRecord* create_vlowpass4(const char* creation_text);
ModuleRecord* create_vbandpass2(const char* creation_text);
