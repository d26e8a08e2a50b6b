// The `portamento` module: a one-pole glide of its input (a keyboard's pitch), on by a switch or
// while a trigger input is high, with a constant or jump-dependent time and a legato mode.
#pragma once

#include "modular/module_record.h"

// Parameter ids: the switch, the glide knob, constant time, legato and the time in seconds.
constexpr int kPortamentoOnOffId = 1;
constexpr int kPortamentoGlideId = 2;
constexpr int kPortamentoConstantTimeId = 3;
constexpr int kPortamentoLegatoId = 4;
constexpr int kPortamentoTimeId = 5;

// Creation text "%f %d %f %63s": rate, block size (ignored), glide time in seconds, instance
// name. Null for a bad text.
ModuleRecord* create_portamento(const char* creation_text);
