// `vn_voltage_vibrato`: a pitch signal plus a sine vibrato that a gate starts after a delay,
// fades in and out, deepened by the MIDI modulation wheel, its rate drawn a little off per note.
#pragma once

#include "modular/module_record.h"

// "%f %d %d %63s": sampling rate, block size (unused), MIDI channel (0: the synth's selected
// channel, 1..16 that channel; above 16 the omni record), name.
ModuleRecord* create_vn_voltage_vibrato(const char* creation_text);

enum VnVibratoId { kVnVibratoErrorId = 2, kVnVibratoDelayId = 3, kVnVibratoFadeId = 4,
                   kVnVibratoRateId = 5, kVnVibratoModwheelDepthId = 6, kVnVibratoAmountId = 7 };

