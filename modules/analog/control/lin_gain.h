// `lin_gain`: one channel times a gain spread linearly over [minimum, maximum] on the MIDI scale,
// glided over 4000 samples; it also keeps a ratio and a granularity for a panel.
#pragma once

#include "modular/module_record.h"

// "%f %d %f %f %63s": sampling rate, block size (unused), minimum, maximum (0 and 1 when left
// out), name.
ModuleRecord* create_lin_gain(const char* creation_text);

enum LinGainId { kLinGainId = 1, kLinGainRatioId = 2, kLinGainGranularityId = 3 };

