// The electric piano voice `electric_piano`: hammer, felt damper, the tine-piano resonator bank
// and a magnetic pickup with two models. Inputs: gate, pitch (octaves), velocity (-1..1), damper,
// additional force; output: the pickup signal. Its 26 settings are direct parameters, ids 1..26,
// set, read, saved and loaded through the record's parameter list.
#pragma once

#include "modular/module_record.h"

// "%f %d %63s": rate, block size, name; null without a supported rate and a name.
ModuleRecord* create_electric_piano(const char* creation_text);

constexpr int kPianoPickupModelId = 17;
constexpr int kPianoDamperStrengthId = 24;
constexpr int kPianoDamperBalanceId = 25;
