// `reverberator`: a stereo reverb on a feedback network of four delay lines, each an allpass
// diffuser, a low cut and a decay filter, coupled by an orthogonal mixing and fed by two early
// taps of the input; room size, decay, damping, diffusion, a quarter-circle mix and a faded
// on/off switch.
#pragma once

#include <span>

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_reverberator(const char* creation_text);
// The record's delay memory, for checks of what a message writes there: line 0 is the input
// line, 1 to 4 the network's lines.
std::span<float> reverberator_line(ModuleRecord* record, int line);

enum ReverberatorId { kReverbSizeId = 1, kReverbDecayId = 2, kReverbLowDampId = 3,
                      kReverbHighDampId = 4, kReverbDiffusionId = 5, kReverbMixId = 6,
                      kReverbOnId = 7 };
