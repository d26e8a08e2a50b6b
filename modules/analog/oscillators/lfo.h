// `lfo`: the basic low-frequency oscillator: triangle, square, cubic sine or a random step per
// cycle at a knob-law frequency, or locked to the host's tempo in cycles of the sync divisions;
// two lamps for the halves of the cycle and a frequency display through the observer.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s".
ModuleRecord* create_lfo(const char* creation_text);

enum LfoId { kLfoFrequencyId = 1, kLfoWaveId = 2, kLfoFirstLampId = 3, kLfoSecondLampId = 4,
             kLfoDisplayId = 5, kLfoSyncId = 7, kLfoDivisionId = 8 };
enum LfoWave { kLfoTriangle = 0, kLfoSquare = 1, kLfoSine = 2, kLfoRandom = 3 };
