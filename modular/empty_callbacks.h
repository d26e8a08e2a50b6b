// Callbacks for what a record has nothing to do with: the single-frame tick of a record that runs
// only in blocks, and the parameter and state callbacks of a record without parameters.
#pragma once

#include <iosfwd>

#include "modular/module_record.h"

// Containers tick every record, including those that only run in blocks.
void tick_nothing(ModuleRecord* record);

// Every message is taken and dropped, nothing is saved, and a saved block is read past.
int accept_every_message(ModuleRecord* record, t_parameter_message* message);
int write_nothing(ModuleRecord* record, std::ostream& stream, const char* indent);
int load_state_skipping(ModuleRecord* record, std::istream& stream);
