// `spring_reverb`: torsional waves along a spring as a waveguide of a forward and a backward
// line, reflected inverted at the input end and through a damped lowpass at the far end, split
// at a junction where the wire changes, with a dispersion allpass for the chirp.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_spring_reverb(const char* creation_text);

enum SpringReverbId { kSpringDelayId = 1, kSpringCutoffId = 2, kSpringDampingId = 3,
                      kSpringSurfaceId = 4, kSpringLengthRatioId = 5, kSpringDiffGainId = 6,
                      kSpringDiffDelayId = 7 };
