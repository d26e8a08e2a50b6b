// Creators of the mallet voice's class modules, and their rows for the class creator table.
#pragma once

#include "modular/class_bridge/class_creators.h"

ModuleRecord* create_mallet_noise_source(const char* creation_text);
ModuleRecord* create_mallet_pitch_modulator(const char* creation_text);
ModuleRecord* create_mallet_post_polyphony_mixer(const char* creation_text);

// The three types, reached as the synth builder's custom types.
ClassCreatorRows modal_class_creator_rows();
