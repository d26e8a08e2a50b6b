// The creator of the MIDI polyphony manager and its row for the class creator table.
#pragma once

#include "modular/class_bridge/class_creators.h"

// "rate size name"; null when the record cannot be had.
ModuleRecord* create_midi_polyphony_manager(const char* creation_text);

// The manager's row, reached as one of the synth builder's custom types.
ClassCreatorRows polyphony_class_creator_rows();
