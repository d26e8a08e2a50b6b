// The string machine: one keyboard-tracked waveguide string of two double-precision rails with a
// dispersive, lossy bridge, a damper, a fretting finger on a fret, a pickup, and five excitators
// (force input, plectrum, thrown hammer, pressed hammer, bow), all contacts solved per sample.
#pragma once

struct ModuleRecord;

// The script synth builder's creator: a change of the hammer damping leaves the plectrum's alone.
ModuleRecord* create_string_machine_for_script(const char* text);
// The plain form, whose hammer damping also sets the plectrum's.
ModuleRecord* create_string_machine(const char* text);
