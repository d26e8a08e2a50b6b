// The soundboard reverb record ("soundboard"): four delay lines with a diffusing all-pass at
// their heads, high-pass and damping in their loops, summed to two outputs with a width control.
#pragma once

struct ModuleRecord;

ModuleRecord* create_soundboard(const char* text);
