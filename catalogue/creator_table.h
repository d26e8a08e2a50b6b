// Every class-based module type's creator, gathered from the module libraries' own row lists.
#pragma once

#include "modular/class_bridge/class_creators.h"

const ClassCreatorTable& class_creator_table();
