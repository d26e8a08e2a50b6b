// The creators of the equaliser, reverb, modulation and gain class modules and their table rows.
#pragma once

#include "modular/class_bridge/class_creators.h"
#include "modular/module_record.h"

ModuleRecord* create_eq_band(const char* creation_text);
ModuleRecord* create_magic_eq(const char* creation_text);

ClassCreatorRows partner_class_creator_rows();
