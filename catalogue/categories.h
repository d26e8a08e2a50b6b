// The category registrars of the module type catalogue and its two entry points.
#pragma once

#include "modular/module_creator.h"

class ZUBTypeRepositoryFill;
class ZUBModuleTypeFill;

// Every category, in the fixed order in which scripts list them.
void register_all_module_types(ZUBTypeRepositoryFill& repository);

// An extra type of the synth builder under "Lua Synth Custom Modules"; null when the key exists.
ZUBModuleTypeFill* register_custom_module_type(ZUBTypeRepositoryFill& repository, const char* key,
                                               ModuleCreator creator);

void register_default_types(ZUBTypeRepositoryFill& repository);
void register_generator_types(ZUBTypeRepositoryFill& repository);
void register_resonator_types(ZUBTypeRepositoryFill& repository);
void register_filter_types(ZUBTypeRepositoryFill& repository);
void register_envelope_types(ZUBTypeRepositoryFill& repository);
void register_effect_types(ZUBTypeRepositoryFill& repository);
void register_in_out_types(ZUBTypeRepositoryFill& repository);
void register_logic_types(ZUBTypeRepositoryFill& repository);
void register_sequencer_types(ZUBTypeRepositoryFill& repository);
void register_mixer_types(ZUBTypeRepositoryFill& repository);
void register_routing_types(ZUBTypeRepositoryFill& repository);
void register_midi_types(ZUBTypeRepositoryFill& repository);
