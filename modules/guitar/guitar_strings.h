// The guitar string module records: the acoustic string ("guitar_string"), its script-graph
// variant (key "guitar_string_tx3", saved as "guitar_string") and the electric string
// ("electric_guitar_string"), all on the plucked-string model of string_model.h.
#pragma once

struct ModuleRecord;

ModuleRecord* create_guitar_string(const char* text);
ModuleRecord* create_guitar_string_tx3(const char* text);
ModuleRecord* create_electric_guitar_string(const char* text);
