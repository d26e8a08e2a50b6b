// The guitar amplifier records: the tone stack ("tone_stack": a leaky integrator, a fixed
// high-pass and a dry path, summed) and the amplifier ("gtr_amp": the tone stack, a speaker's
// high-pass and resonant low-pass, an output level).
#pragma once

struct ModuleRecord;

ModuleRecord* create_tone_stack(const char* text);
ModuleRecord* create_gtr_amp(const char* text);
